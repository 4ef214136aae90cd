// Bytes that do not fit in memory, held in a temporary file of their own
// until they are read back: what a connection has not yet been able to send
// or has not yet been able to hand on (the way a proxy buffers an answer or
// a request body to disk).
//
// The file is created on the first Append, in the folder given (the
// system's temporary folder by default), and has no name from the start
// (O_TMPFILE; where the file system cannot do that, a name that is removed
// at once), so nothing is left behind whatever ends the process, and no
// other process can open it. Its room goes back to the file system when the
// object is destroyed or Reset.
//
// Thread safety: one object is used by one thread at a time; different
// objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The folder for temporary files: TMPDIR when it is set and not empty,
// else "/tmp".
std::string TemporaryFolder();

class SpoolFile {
 public:
  explicit SpoolFile(std::string folder = TemporaryFolder()) : folder_(std::move(folder)) {}
  ~SpoolFile();
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Adds `bytes` at the end. All or nothing: when they cannot all be
  // written (the disk is full, the file would grow past what the process
  // may write, the folder cannot hold a file), the file keeps what it held
  // before, and false comes back with `error` (when given) saying why.
  bool Append(std::string_view bytes, std::string* error = nullptr);
  // Copies up to `count` bytes from `offset` to `out`; the number copied
  // (0 at or past the end), or -1 with `error` set when the file cannot be
  // read.
  long long ReadAt(uint64_t offset, char* out, size_t count, std::string* error = nullptr) const;
  // The bytes held.
  uint64_t size() const { return size_; }
  // The file's descriptor (for sendfile), or -1 before the first Append.
  int fd() const { return fd_; }
  // Gives the file's room back; the object is as new.
  void Reset();

 private:
  bool Open(std::string* error);

  std::string folder_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace platform

/*
 * Spools bytes through a descriptor that the first non-empty Append opens. Writes and reads pass
 * explicit offsets, so neither depends on the descriptor's file position. Both sides share size_:
 * Append advances it only after a whole write, and ReadAt stops there.
 */
#include "platform/os/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {

void SetError(std::string* error, const std::string& what, int code) {
  if (error != nullptr) *error = what + ": " + std::strerror(code);
}

}  // namespace

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

SpoolFile::~SpoolFile() { Reset(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far, which would leak once fd_ is overwritten.
    Reset();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// folder_ is kept, so a later Append opens a new file in the same place.
void SpoolFile::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool SpoolFile::Open(std::string* error) {
#ifdef O_TMPFILE
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // Only a file system without unnamed files falls back to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    SetError(error, "cannot create a temporary file in " + folder_, errno);
    return false;
  }
#endif
  std::string name = folder_ + "/orvel-spool-XXXXXX";
  // mkostemp replaces the X's inside name itself, and unlink then needs that final name.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    SetError(error, "cannot create a temporary file in " + folder_, errno);
    return false;
  }
  ::unlink(name.c_str());
  return true;
}

bool SpoolFile::Append(std::string_view bytes, std::string* error) {
  if (bytes.empty()) return true;
  if (fd_ < 0 && !Open(error)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // With size_ 100 and 50 bytes to add, a first write of 30 makes the next one put 20 bytes at
    // offset 130.
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A short write followed by a refusal: what did go in is taken out
      // again, so the file never holds part of what was handed to it.
      int code = n < 0 ? errno : ENOSPC;
      (void)!::ftruncate(fd_, static_cast<off_t>(size_));
      SetError(error, "cannot write to a temporary file in " + folder_, code);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  size_ += done;
  return true;
}

long long SpoolFile::ReadAt(uint64_t offset, char* out, size_t count, std::string* error) const {
  if (fd_ < 0 || offset >= size_ || count == 0) return 0;
  // The check above ensures offset < size_, so the subtraction cannot wrap: size 100, offset 90
  // and count 64 give 10.
  if (count > size_ - offset) count = static_cast<size_t>(size_ - offset);
  for (;;) {
    ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SetError(error, "cannot read a temporary file in " + folder_, errno);
    return n;
  }
}

}  // namespace platform

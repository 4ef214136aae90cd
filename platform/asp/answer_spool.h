// What of a page's answer its client has not yet taken: the bytes the page
// has made and the socket has not yet accepted, held for the connection
// that sends them, so that the page never waits on its client.
//
// The thread that runs the page adds bytes as the page makes them (Add);
// while nothing is held and nobody else sends, they go straight into the
// socket as far as it takes them at once, and what it does not take is
// held: in memory up to kAnswerMemoryBytes, beyond that in a spool file (an
// unnamed temporary file, see platform/os/spool_file.h), as a proxy
// buffers an upstream answer to disk. The connection's strand sends what
// is held (Send) whenever the socket takes more. Bytes go out in the order
// they were added: once some wait in the file, later ones go there too
// until the file has gone out, and the file's room is then given back.
//
// The spool files of one client address take at most a share of the disk
// (AnswerFileShares): the bytes in a file count against its address from
// the moment they go into it until the file has gone out and is reset, or
// the spool fails or ends. Disk room, not the bytes still to send, is what
// is counted, as the file keeps its room until it is reset. Bytes that
// would take their address beyond its share are refused as bytes that
// cannot be written to the file: the spool fails, and the answer is cut
// short. So clients of one address that read large answers slowly, or not
// at all, cannot fill the temporary folder that others' request bodies and
// answers need.
//
// Once the spool has failed (the socket failed, the client was cut off,
// the file could not be written or its address's share is used), it holds nothing, takes nothing more and
// never touches the socket again: whoever closes the socket fails the
// spool first, so that a descriptor number the kernel hands out again is
// never written to.
//
// Thread safety: Add, Send, Fail and the getters may be called from any
// thread; they take the spool's lock, and the socket is written only under
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/spool_file.h"

namespace platform::asp {

// The bytes of one answer held in memory at most; the rest waits on disk.
// 100 slow clients of large pages so hold 6.4 MB; the socket's own send
// buffer, in the kernel, holds more than this anyway.
inline constexpr std::size_t kAnswerMemoryBytes = 64u << 10;

// The bytes that answers' spool files hold, per client address, with the
// share one address may hold (0: no share, only counted). Thread safety:
// any number of threads; its lock is taken under a spool's, never the
// other way round.
class AnswerFileShares {
 public:
  explicit AnswerFileShares(uint64_t per_address) : per_address_(per_address) {}
  AnswerFileShares(const AnswerFileShares&) = delete;
  AnswerFileShares& operator=(const AnswerFileShares&) = delete;

  // The bytes held in spool files at this moment, of all addresses.
  uint64_t held() const;
  uint64_t per_address() const { return per_address_; }

 private:
  friend class AnswerSpool;
  struct Address {
    size_t spools = 0;
    uint64_t bytes = 0;
  };
  // The address's account, kept while a spool of it lives (elements of an
  // unordered_map stay where they are while others come and go).
  Address* Join(const std::string& address);
  void Leave(const std::string& address, Address* account);
  bool Take(Address* account, uint64_t bytes);
  void Give(Address* account, uint64_t bytes);

  const uint64_t per_address_;
  mutable std::mutex mutex_;
  uint64_t held_ = 0;
  std::unordered_map<std::string, Address> addresses_;
};

class AnswerSpool {
 public:
  // `fd` is the connection's socket (non-blocking writes); `folder` holds
  // the spool file ("" for the system's temporary folder). The bytes in
  // the file count against `address` in `shares` (when given), which must
  // outlive the spool.
  AnswerSpool(int fd, const std::string& folder, AnswerFileShares* shares = nullptr, std::string address = {},
              std::size_t memory_bytes = kAnswerMemoryBytes);
  ~AnswerSpool();
  AnswerSpool(const AnswerSpool&) = delete;
  AnswerSpool& operator=(const AnswerSpool&) = delete;

  enum class Added {
    kFailed,  // the spool has failed (now or before): nothing was taken
    kSent,    // all of it went into the socket, or joined bytes already being sent
    kHeld,    // some is held and nobody sends it yet: the caller must have Send called
  };
  // Adds `pieces`, in order. On kFailed because the file could not be
  // written, or its address's share has no room for them, `error` (when
  // given) says why; the spool has then failed.
  Added Add(std::initializer_list<std::string_view> pieces, std::string* error = nullptr);

  enum class Sent {
    kAll,      // nothing is held any more; Add starts sending again
    kBlocked,  // the socket takes no more now: call again once it is writable
    kFailed,   // the socket failed, or the spool had failed
  };
  // Sends what is held, as far as the socket takes it. `error` (when
  // given) says why the socket failed.
  Sent Send(std::string* error = nullptr);

  // Drops what is held; from now on nothing is taken or sent.
  void Fail();
  bool failed() const;
  // Nothing is held and nobody has yet to send (after kAll, or before
  // anything was held).
  bool idle() const;
  // Bytes that went into the socket.
  uint64_t sent() const;
  // Bytes held, in memory and in the file.
  uint64_t held() const;

 private:
  bool Hold(std::string_view bytes, std::string* error);
  // Writes `bytes` into the socket as far as it takes them at once: the
  // count, or -1 when the socket failed.
  long long Write(const std::string_view* pieces, size_t count, std::string* error);
  void Drop();
  // Gives the file's room back, to the disk and to the address's share.
  void ResetFile();

  mutable std::mutex lock_;
  AnswerFileShares* const shares_;
  const std::string address_;
  AnswerFileShares::Address* const account_;
  const int fd_;
  const std::size_t memory_bytes_;
  std::string memory_;      // held bytes, from memory_at_ on
  std::size_t memory_at_ = 0;
  SpoolFile file_;          // held bytes after those in memory, from file_at_ on
  uint64_t file_at_ = 0;
  uint64_t charged_ = 0;    // the file's bytes counted in shares_
  bool sending_ = false;    // held bytes wait for Send
  bool failed_ = false;
  uint64_t sent_ = 0;
};

}  // namespace platform::asp

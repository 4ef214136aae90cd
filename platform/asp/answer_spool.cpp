/*
 * Queues the bytes of an answer that a socket would not take, first in memory and then in a
 * temporary file, and charges the file's bytes to an account per address. Add tries the socket
 * through Write only while sending_ is false; what remains goes to Hold, which picks the store.
 * Send empties memory before the file, which is why Hold stops using memory while the file has
 * unsent bytes. A failure ends in Drop, which empties both stores and returns the charge.
 */
#include "platform/asp/answer_spool.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace platform::asp {

uint64_t AnswerFileShares::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

AnswerFileShares::Address* AnswerFileShares::Join(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An address seen for the first time gets a zeroed account here; later spools of the same
  // address share it.
  Address& account = addresses_[address];
  ++account.spools;
  return &account;
}

void AnswerFileShares::Leave(const std::string& address, Address* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last spool to leave erases the account, so a spool must have given its bytes back before
  // this, and its pointer is dead afterwards.
  if (--account->spools == 0) addresses_.erase(address);
}

bool AnswerFileShares::Take(Address* account, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Subtracting instead of adding avoids overflow, and account->bytes never exceeds a nonzero
  // share, so the difference cannot wrap. With a share of 100 and 70 held, 30 more pass and 31 are
  // refused whole.
  if (per_address_ > 0 && bytes > per_address_ - account->bytes) return false;
  account->bytes += bytes;
  held_ += bytes;
  return true;
}

void AnswerFileShares::Give(Address* account, uint64_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  account->bytes -= bytes;
  held_ -= bytes;
}

// Members are initialised in the order the class declares them, so address_ is already filled when
// Join reads it.
AnswerSpool::AnswerSpool(int fd, const std::string& folder, AnswerFileShares* shares, std::string address,
                         std::size_t memory_bytes)
    : shares_(shares),
      address_(std::move(address)),
      account_(shares ? shares->Join(address_) : nullptr),
      fd_(fd),
      memory_bytes_(memory_bytes),
      file_(folder.empty() ? TemporaryFolder() : folder) {}

AnswerSpool::~AnswerSpool() {
  // The charge must be returned before Leave, which may erase the account.
  ResetFile();
  if (shares_) shares_->Leave(address_, account_);
}

AnswerSpool::Added AnswerSpool::Add(std::initializer_list<std::string_view> pieces, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (failed_) return Added::kFailed;
  const std::string_view* piece = pieces.begin();
  size_t count = pieces.size();
  size_t skip = 0;  // bytes of *piece already sent
  if (!sending_) {
    // Nothing is held: straight into the socket, as far as it takes.
    const long long n = Write(piece, count, nullptr);
    if (n < 0) {
      Drop();
      return Added::kFailed;
    }
    size_t left = static_cast<size_t>(n);
    // Steps over the pieces that went out whole. For pieces of 3, 5 and 2 bytes with 6 sent, left
    // goes from 6 to 3 and stops in the second, so its last 2 bytes and the whole third piece are
    // held.
    while (count > 0 && left >= piece->size()) {
      left -= piece->size();
      ++piece;
      --count;
    }
    skip = left;
  }
  bool held = false;
  for (; count > 0; ++piece, --count, skip = 0) {
    const std::string_view rest = piece->substr(skip);
    if (rest.empty()) continue;
    if (!Hold(rest, error)) {
      Drop();
      return Added::kFailed;
    }
    held = true;
  }
  // While sending_ is set a Send is already due, so the caller is told kHeld only for the first
  // bytes held, and asks for one Send per backlog.
  if (!held || sending_) return Added::kSent;
  sending_ = true;
  return Added::kHeld;
}

bool AnswerSpool::Hold(std::string_view bytes, std::string* error) {
  const bool file_holds = file_.size() > file_at_;
  // Only unsent bytes count against the limit. With a limit of 65536, 60000 bytes stored and 50000
  // of them sent, 10000 more fit; as 70000 would pass the limit, the sent front is erased first.
  if (!file_holds && memory_.size() - memory_at_ + bytes.size() <= memory_bytes_) {
    if (memory_at_ > 0 && memory_.size() + bytes.size() > memory_bytes_) {
      memory_.erase(0, memory_at_);
      memory_at_ = 0;
    }
    memory_.append(bytes);
    return true;
  }
  // The share is charged before the file is written, so refused bytes take no disk room; a failed
  // Append undoes the charge.
  if (shares_ && !shares_->Take(account_, bytes.size())) {
    if (error != nullptr) {
      *error = "its client address holds its share of answers in temporary files, " +
               std::to_string(shares_->per_address()) + " bytes";
    }
    return false;
  }
  if (!file_.Append(bytes, error)) {
    if (shares_) shares_->Give(account_, bytes.size());
    return false;
  }
  charged_ += shares_ ? bytes.size() : 0;
  return true;
}

void AnswerSpool::ResetFile() {
  file_.Reset();
  file_at_ = 0;
  if (shares_) shares_->Give(account_, charged_);
  // Zeroed so that a second reset, as when the destructor follows Drop, gives nothing back twice.
  charged_ = 0;
}

long long AnswerSpool::Write(const std::string_view* pieces, size_t count, std::string* error) {
  iovec iov[4];
  size_t total = 0;
  size_t used = 0;
  // At most four non-empty pieces go into one call; Add holds any beyond them, since the count
  // returned does not cover them.
  for (size_t i = 0; i < count && used < 4; ++i) {
    if (pieces[i].empty()) continue;
    iov[used++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    total += pieces[i].size();
  }
  if (total == 0) return 0;
  for (;;) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = used;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent_ += static_cast<uint64_t>(n);
      return n;
    }
    if (errno == EINTR) continue;
    // A full socket counts as 0 bytes sent, not as a failure: Add then holds everything and Send
    // reports kBlocked.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (error != nullptr) *error = std::strerror(errno);
    return -1;
  }
}

AnswerSpool::Sent AnswerSpool::Send(std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (failed_) return Sent::kFailed;
  while (memory_at_ < memory_.size()) {
    const std::string_view rest = std::string_view(memory_).substr(memory_at_);
    const long long n = Write(&rest, 1, error);
    if (n < 0) {
      Drop();
      return Sent::kFailed;
    }
    if (n == 0) return Sent::kBlocked;
    memory_at_ += static_cast<size_t>(n);
  }
  std::string().swap(memory_);  // a kept-alive connection keeps no room
  memory_at_ = 0;
  while (file_at_ < file_.size()) {
    // sendfile advances this copy and leaves the file's own position alone; file_at_ moves on only
    // by what was really sent.
    off_t at = static_cast<off_t>(file_at_);
    const ssize_t n = ::sendfile(fd_, file_.fd(), &at, static_cast<size_t>(file_.size() - file_at_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::kBlocked;
    // A result of 0 means the file is shorter than its recorded size; treating it as a failure
    // keeps the loop from spinning forever.
    if (n <= 0) {
      if (error != nullptr) *error = n < 0 ? std::strerror(errno) : "the spool file ended early";
      Drop();
      return Sent::kFailed;
    }
    file_at_ += static_cast<uint64_t>(n);
    sent_ += static_cast<uint64_t>(n);
  }
  ResetFile();  // its room goes back to the disk, and to the address's share
  sending_ = false;
  return Sent::kAll;
}

// The caller holds lock_, which is not recursive; Fail is the entry that takes it.
void AnswerSpool::Drop() {
  failed_ = true;
  sending_ = false;
  std::string().swap(memory_);
  memory_at_ = 0;
  ResetFile();
}

void AnswerSpool::Fail() {
  std::lock_guard<std::mutex> lock(lock_);
  Drop();
}

bool AnswerSpool::failed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failed_;
}

bool AnswerSpool::idle() const {
  std::lock_guard<std::mutex> lock(lock_);
  return !sending_;
}

uint64_t AnswerSpool::sent() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sent_;
}

uint64_t AnswerSpool::held() const {
  std::lock_guard<std::mutex> lock(lock_);
  return (memory_.size() - memory_at_) + (file_.size() - file_at_);
}

}  // namespace platform::asp

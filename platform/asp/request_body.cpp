/*
 * Charges the bytes of request bodies to a shared budget while they sit in memory or in a file.
 * Add passes each piece to Hold, which tries memory first and otherwise moves the body to its file
 * through ToFile; later pieces then follow it there. The budget's counters change only under its
 * mutex, for the total and the address together. Release settles what a body still holds.
 */
#include "platform/asp/request_body.h"

#include <algorithm>
#include <cstring>

namespace platform::asp {

BodyBudget::BodyBudget(BodyLimits limits) : limits_(std::move(limits)) {}

BodyBudget::Held BodyBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

BodyBudget::Address* BodyBudget::Join(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  Address& account = addresses_[address];
  ++account.bodies;
  ++held_.bodies;
  return &account;
}

void BodyBudget::Leave(const std::string& address, Address* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  --held_.bodies;
  // The last body of an address erases its account, so the pointer is dead afterwards and all room
  // must be given back before.
  if (--account->bodies == 0) addresses_.erase(address);
}

bool BodyBudget::TakeMemory(Address* account, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Subtracting from the limit avoids the overflow that adding to the amount held could cause. The
  // difference cannot wrap, since room is granted only up to the limit: with a limit of 100 and 90
  // held, 10 more fit and 11 do not.
  if (bytes > limits_.memory - held_.memory) return false;
  if (limits_.memory_per_address > 0 && bytes > limits_.memory_per_address - account->memory) return false;
  held_.memory += bytes;
  account->memory += bytes;
  return true;
}

void BodyBudget::GiveMemory(Address* account, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.memory -= bytes;
  account->memory -= bytes;
}

bool BodyBudget::TakeDisk(Address* account, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > limits_.disk - held_.disk) return false;
  if (limits_.disk_per_address > 0 && bytes > limits_.disk_per_address - account->disk) return false;
  held_.disk += bytes;
  account->disk += bytes;
  return true;
}

void BodyBudget::GiveDisk(Address* account, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.disk -= bytes;
  account->disk -= bytes;
}

// Join reads the address before it is moved away, because members are initialised in the order the
// class declares them.
RequestBody::RequestBody(BodyBudget& budget, std::string address)
    : budget_(&budget), account_(budget.Join(address)), address_(std::move(address)) {}

RequestBody::RequestBody(RequestBody&& other) noexcept { *this = std::move(other); }

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
  if (this == &other) return *this;
  Release();
  budget_ = std::exchange(other.budget_, nullptr);
  account_ = std::exchange(other.account_, nullptr);
  address_ = std::move(other.address_);
  text_ = std::move(other.text_);
  memory_ = std::exchange(other.memory_, 0);
  file_ = std::move(other.file_);
  // A moved-from optional still holds a value, so without this the other body would go on
  // reporting a file.
  other.file_.reset();
  size_ = std::exchange(other.size_, 0);
  fields_ = std::exchange(other.fields_, 0);
  in_field_ = std::exchange(other.in_field_, false);
  refused_ = std::exchange(other.refused_, false);
  failed_to_write_ = std::exchange(other.failed_to_write_, false);
  error_ = std::move(other.error_);
  return *this;
}

bool RequestBody::Add(std::string_view bytes) {
  // Refusal is final: a later piece that would fit must not be stored after a gap.
  if (!budget_ || refused_ || !Hold(bytes)) {
    refused_ = true;
    return false;
  }
  return true;
}

bool RequestBody::Hold(std::string_view bytes) {
  // A field is a run of bytes other than "&" (see CountUrlEncodedFields),
  // which may go on from the bytes before.
  for (const char* p = bytes.data(), *end = p + bytes.size(); p < end;) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    // Counts a field at its first byte only. For "a=1&b" and then "=2&&c" the first piece gives 2;
    // "=2" goes on with b, the empty part adds nothing, and c makes 3.
    if ((amp ? amp : end) > p && !in_field_) ++fields_;
    in_field_ = !amp;
    if (!amp) break;
    p = amp + 1;
  }
  const BodyLimits& limits = budget_->limits();
  if (!file_ && text_.size() + bytes.size() <= limits.in_memory_each) {
    const size_t need = text_.size() + bytes.size();
    bool room = need <= memory_;
    if (!room) {
      // Grown as a string grows, by doubling, within the most a body may
      // have in memory; the room is taken for what is allocated.
      const size_t grown = std::min(limits.in_memory_each, std::max(need, 2 * memory_));
      // With in_memory_each at 65536 and 40000 bytes both held and reserved, 100 more give grown =
      // min(65536, 80000), so 25536 are taken.
      room = budget_->TakeMemory(account_, grown - memory_);
      if (room) {
        text_.reserve(grown);
        memory_ = grown;
      }
    }
    if (room) {
      text_.append(bytes);
      size_ += bytes.size();
      return true;
    }
  }
  if (!file_) {
    // From here on the body goes to its file, with what memory held of it.
    file_.emplace(limits.folder.empty() ? TemporaryFolder() : limits.folder);
    std::string held = std::move(text_);
    std::string().swap(text_);
    const bool moved = ToFile(held);
    // Frees the text before its room is given back, so the budget does not offer memory still in
    // use.
    held = std::string();
    budget_->GiveMemory(account_, memory_);
    memory_ = 0;
    if (!moved) return false;
  }
  if (!ToFile(bytes)) return false;
  size_ += bytes.size();
  return true;
}

bool RequestBody::ToFile(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (!budget_->TakeDisk(account_, bytes.size())) return false;
  if (!file_->Append(bytes, &error_)) {
    budget_->GiveDisk(account_, bytes.size());
    failed_to_write_ = true;
    return false;
  }
  return true;
}

bool RequestBody::ReadInto(std::string& out, std::string* error) {
  if (!file_) {
    out = std::move(text_);
    return true;
  }
  out.resize(file_->size());
  size_t got = 0;
  while (got < out.size()) {
    // A read may return fewer bytes than asked, so the loop goes on from got. On failure the file
    // and its room stay held until Release.
    const long long n = file_->ReadAt(got, out.data() + got, out.size() - got, error);
    if (n <= 0) {
      if (n == 0 && error) *error = "the body's temporary file ended early";
      out.clear();
      return false;
    }
    got += static_cast<size_t>(n);
  }
  const uint64_t on_disk = file_->size();
  file_.reset();
  budget_->GiveDisk(account_, on_disk);
  return true;
}

void RequestBody::Release() {
  if (!budget_) return;
  if (memory_ > 0) budget_->GiveMemory(account_, memory_);
  memory_ = 0;
  if (file_) {
    budget_->GiveDisk(account_, file_->size());
    file_.reset();
  }
  std::string().swap(text_);
  // Comes after both Give calls, since it may erase the account they write to.
  budget_->Leave(address_, account_);
  budget_ = nullptr;
  account_ = nullptr;
}

}  // namespace platform::asp

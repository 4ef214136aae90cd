// Request bodies while they are read and until their request is done with,
// held the way a proxy holds them: a small body in memory, a larger one in
// a temporary file of its own (see platform/os/spool_file.h), so that what
// clients send costs the host bounded memory however many send at once.
//
// Room is taken for the bytes that have arrived, never for the length a
// head declares: a client that declares a large body and sends it slowly,
// or not at all, holds only what it has sent. Two budgets, each with a
// share per client address so that one address cannot take it all (see
// BodyLimits):
//  - memory: a body stays in memory while it is at most in_memory_each
//    bytes and the memory budget, and its address's share of it, have
//    room; otherwise what it holds moves to its file and the rest goes
//    there as it comes. A full memory budget thus turns no request away.
//  - disk: the bytes in files, in all and per address. A body that would
//    go beyond either, or whose file cannot be written (a full disk, the
//    folder missing), fails: its request is answered 503 (see
//    connection.cpp).
// A body in a file is read back into memory only when its page is about
// to run (RequestBody::ReadInto), on the page's thread, and its file is
// then given up: bodies read back are bounded by the pages running at once.
//
// Thread safety: a BodyBudget may be used by any number of threads; a
// RequestBody by one thread at a time.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
// clang-format on
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/spool_file.h"

namespace platform::asp {

struct BodyLimits {
  size_t memory = 64 << 20;             // bytes of bodies in memory, in all
  size_t memory_per_address = 16 << 20;  // ... from one client address; 0: no share
  uint64_t disk = 1ull << 30;           // bytes of bodies in files, in all
  uint64_t disk_per_address = 256ull << 20;  // ... from one client address; 0: no share
  size_t in_memory_each = 64 << 10;     // a body beyond this goes to a file
  std::string folder;                   // of the files; "" the temporary folder
};

class RequestBody;

class BodyBudget {
 public:
  explicit BodyBudget(BodyLimits limits);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // What bodies hold at this moment: the bodies being read or waiting for
  // their page, and their bytes in memory and in files.
  struct Held {
    size_t bodies = 0;
    size_t memory = 0;
    uint64_t disk = 0;
  };
  Held held() const;
  const BodyLimits& limits() const { return limits_; }

 private:
  friend class RequestBody;
  struct Address {
    size_t bodies = 0;
    size_t memory = 0;
    uint64_t disk = 0;
  };
  // The address's account, kept while a body of it lives. Under mutex_.
  Address* Join(const std::string& address);
  void Leave(const std::string& address, Address* account);
  bool TakeMemory(Address* account, size_t bytes);
  void GiveMemory(Address* account, size_t bytes);
  bool TakeDisk(Address* account, uint64_t bytes);
  void GiveDisk(Address* account, uint64_t bytes);

  const BodyLimits limits_;
  mutable std::mutex mutex_;
  Held held_;
  // Elements stay where they are while others come and go, so an account's
  // address may be kept by its bodies.
  std::unordered_map<std::string, Address> addresses_;
};

// One request's body: its bytes as they arrive, in memory or in its file,
// with the room they take in their budget, given back when it ends (or
// Release). A default one belongs to no budget and holds nothing.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(BodyBudget& budget, std::string address);
  ~RequestBody() { Release(); }
  RequestBody(RequestBody&& other) noexcept;
  RequestBody& operator=(RequestBody&& other) noexcept;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Adds bytes that arrived. False when they cannot be held (and from
  // then on: refused): no room is left for them on disk, or the file
  // cannot be written (failed_to_write, `error()` says why); the body
  // should then be dropped.
  bool Add(std::string_view bytes);
  bool refused() const { return refused_; }
  bool failed_to_write() const { return failed_to_write_; }
  const std::string& error() const { return error_; }

  uint64_t size() const { return size_; }
  bool in_file() const { return file_.has_value(); }
  // The fields a form of this body would have (see CountUrlEncodedFields),
  // counted as the bytes came.
  size_t fields() const { return fields_; }

  // A body in memory: its bytes, moved out. Their room stays taken until
  // the body ends.
  std::string TakeText() { return std::move(text_); }
  // A body in its file: reads it whole into `out`, then gives up the file
  // and its room. False with `error` set when the file cannot be read.
  bool ReadInto(std::string& out, std::string* error);
  // Gives back all the room held, and the file.
  void Release();

 private:
  bool Hold(std::string_view bytes);
  bool ToFile(std::string_view bytes);

  BodyBudget* budget_ = nullptr;
  BodyBudget::Address* account_ = nullptr;
  std::string address_;
  std::string text_;
  size_t memory_ = 0;  // the room taken for text_
  std::optional<SpoolFile> file_;
  uint64_t size_ = 0;
  size_t fields_ = 0;
  bool in_field_ = false;
  bool refused_ = false;
  bool failed_to_write_ = false;
  std::string error_;
};

// A Boost.Beast body that reads a request's body into a RequestBody, which
// must have been given its budget (value_type is RequestBody) before the
// body is read.
struct SpooledBody {
  using value_type = RequestBody;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        if (!body_.Add(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
          ec = boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
          return n;
        }
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace platform::asp

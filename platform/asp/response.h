// The Response and Request objects a page component reaches through its
// scripting context. The HTTP host fills a Request from the incoming request
// and turns a Response into the HTTP answer.
//
// Thread safety: one Request/Response pair belongs to one request and is used
// by one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::asp {

// One cookie of the response: a plain value or keyed items, and an expiry.
class ResponseCookie {
 public:
  // Sets the plain value; any keyed items are dropped.
  void SetValue(std::string_view value) {
    value_ = std::string(value);
    items_.clear();
  }
  // Sets the keyed item `key` (sent as key=value); a plain value is dropped.
  void SetItem(std::string_view key, std::string_view value) {
    value_.clear();
    for (auto& kv : items_) {
      if (kv.first == key) {
        kv.second = std::string(value);
        return;
      }
    }
    items_.emplace_back(std::string(key), std::string(value));
  }
  void SetExpires(std::chrono::system_clock::time_point at) { expires_ = at; }

  const std::string& value() const { return value_; }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  const std::optional<std::chrono::system_clock::time_point>& expires() const { return expires_; }

 private:
  std::string value_;
  std::vector<std::pair<std::string, std::string>> items_;
  std::optional<std::chrono::system_clock::time_point> expires_;
};

// Told when a page starts long work (see Response::StartsLongWork).
class LongWorkListener {
 public:
  virtual void LongWorkStarts() = 0;

 protected:
  ~LongWorkListener() = default;
};

class Response;

// Takes a response's body as it is made (see Response::StreamAfter).
class BodySink {
 public:
  // Sends `part`, the next part of the body; the first call sends the
  // answer's head first, made from the response as it stands then (status
  // and cookies). False when the answer can no longer go out (the client
  // went away or stopped taking it).
  virtual bool SendPart(const Response& response, std::string_view part) = 0;

 protected:
  ~BodySink() = default;
};

class Response {
 public:
  // Says that the page now starts long work (a report run): the host
  // places this page's later requests of the same method with long work,
  // and counts this run as long from here on (it may wait here for its
  // turn among the long runs). Only the first call counts.
  void StartsLongWork() {
    LongWorkListener* listener = long_work_;
    long_work_ = nullptr;
    if (listener) listener->LongWorkStarts();
  }
  // Set by the host before the page runs.
  void SetLongWorkListener(LongWorkListener* listener) { long_work_ = listener; }

  // Appends text to the buffered body; nothing once the response is ended.
  // With a sink (StreamAfter), a body that would reach the sink's size goes
  // to the sink instead, and from then on every later part of
  // kStreamedPartBytes (or of the sink's size, if smaller): the body held
  // stays under the sink's size (after a call that passes it, it is
  // empty), whatever the page writes, and a page whose answer goes out
  // holds little of it while it runs.
  void Write(std::string_view text) {
    if (ended_) return;
    if (count_only_ && !redirect_ && body_.size() + text.size() >= stream_after_) {
      counted_ += body_.size() + text.size();
      body_.clear();
      return;
    }
    const std::size_t part = streamed_ ? std::min(stream_after_, kStreamedPartBytes) : stream_after_;
    if (sink_ == nullptr || redirect_ || body_.size() + text.size() < part) {
      body_.append(text);
      return;
    }
    const bool first = !streamed_;
    streamed_ = true;
    if ((!body_.empty() && !sink_->SendPart(*this, body_)) || !sink_->SendPart(*this, text)) return Cut();
    if (first) {
      std::string().swap(body_);  // its room was the whole first part
    } else {
      body_.clear();
    }
  }
  static constexpr std::size_t kStreamedPartBytes = 64u << 10;
  // Drops the buffered body (cookies and status stay). Once the body has
  // begun to go out it cannot be taken back: the answer is cut instead.
  void Clear() {
    if (streamed_) return Cut();
    body_.clear();
    counted_ = 0;
  }
  // Ends the response: later writes, of the page or of its host page's
  // literal text, are dropped, and the host runs no further step.
  void End() { ended_ = true; }
  bool ended() const { return ended_; }

  // Sends the body to `sink` once it reaches `bytes` (set by the host before
  // the page runs; without a sink the body is held whole). From then on the
  // head is fixed: a status the page sets later, a redirect or a Clear cut
  // the answer, and cookies set later are not sent.
  void StreamAfter(BodySink* sink, std::size_t bytes) {
    sink_ = sink;
    stream_after_ = bytes;
  }
  // For an answer whose body is not sent (HEAD): once the body reaches
  // `bytes`, it is counted and dropped instead of held, and the response
  // otherwise behaves as one held whole (a later Clear, redirect or status
  // still replaces it). The body's length is then counted() + body().size().
  void CountAfter(std::size_t bytes) {
    count_only_ = true;
    stream_after_ = bytes;
  }
  std::uint64_t counted() const { return counted_; }
  // Part of the body went to the sink.
  bool streamed() const { return streamed_; }
  // The answer went partly out and cannot be completed (the sink failed,
  // or the page tried to replace it): the host ends it so that its client
  // sees it cut short. The response is ended.
  bool cut() const { return cut_; }

  // The HTTP status of the answer; 200 unless a page sets another (a bad
  // request is answered with 400). A redirect is answered with 302
  // whatever this holds.
  void SetStatus(int code) {
    if (streamed_ && code != status_) return Cut();
    status_ = code;
  }
  int status() const { return status_; }
  // Answers with a redirect to `url` (the body written so far is dropped).
  void Redirect(std::string_view url) {
    if (streamed_) return Cut();
    redirect_ = std::string(url);
    body_.clear();
    counted_ = 0;
  }
  // The response cookie `name`, created when the response has none yet.
  ResponseCookie& Cookies(std::string_view name) {
    for (auto& c : cookies_) {
      if (c.first == name) return c.second;
    }
    cookies_.emplace_back(std::string(name), ResponseCookie{});
    return cookies_.back().second;
  }

  const std::string& body() const { return body_; }
  // The body, moved out (the host, once the page is done).
  std::string TakeBody() { return std::move(body_); }
  const std::optional<std::string>& redirect() const { return redirect_; }
  const std::vector<std::pair<std::string, ResponseCookie>>& cookies() const { return cookies_; }

 private:
  void Cut() {
    cut_ = true;
    ended_ = true;
    std::string().swap(body_);
  }

  std::string body_;
  int status_ = 200;
  bool ended_ = false;
  BodySink* sink_ = nullptr;
  std::size_t stream_after_ = 0;
  bool streamed_ = false;
  bool cut_ = false;
  bool count_only_ = false;
  std::uint64_t counted_ = 0;
  std::optional<std::string> redirect_;
  std::vector<std::pair<std::string, ResponseCookie>> cookies_;
  LongWorkListener* long_work_ = nullptr;
};

// The request's query string, url-encoded form and cookies, kept apart and
// read by name. Names match ignoring ASCII case, as ASP collections do. A
// missing name reads as "". Values are already decoded (percent escapes and
// "+" in query and form). A name given more than once in the query or the
// form reads as its values in order joined by ", " (ASP's rule); a cookie
// name sent twice reads as the first.
class Request {
 public:
  std::string QueryString(std::string_view name) const { return Join(query_, name); }
  std::string Form(std::string_view name) const { return Join(form_, name); }
  // The cookie's text as the browser sent it (after the cookie name's "="),
  // URL-decoded.
  std::string Cookies(std::string_view name) const { return Find(cookies_, name); }
  // The raw query string (after "?"), as received.
  const std::string& RawQueryString() const { return raw_query_; }
  // For the gate of a document (HostOptions::docs_gate_prog_id): the
  // document's path segments under the documents folder, decoded, as the
  // request names them; empty for a page.
  const std::vector<std::string>& DocumentPath() const { return document_path_; }

  // Filled by the host (and by tests).
  void AddQuery(std::string name, std::string value) { query_.emplace(std::move(name), std::move(value)); }
  void AddForm(std::string name, std::string value) { form_.emplace(std::move(name), std::move(value)); }
  void AddCookie(std::string name, std::string value) { cookies_.emplace(std::move(name), std::move(value)); }
  void SetRawQueryString(std::string q) { raw_query_ = std::move(q); }
  void SetDocumentPath(std::vector<std::string> segments) { document_path_ = std::move(segments); }

 private:
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      size_t n = a.size() < b.size() ? a.size() : b.size();
      for (size_t i = 0; i < n; ++i) {
        unsigned char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return x < y;
      }
      return a.size() < b.size();
    }
    static unsigned char Lower(char c) {
      return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
  };
  using Fields = std::multimap<std::string, std::string, NameLess>;
  static std::string Find(const Fields& f, std::string_view name) {
    auto it = f.lower_bound(name);  // the first of equal names
    return it == f.end() || NameLess()(name, it->first) ? std::string() : it->second;
  }
  static std::string Join(const Fields& f, std::string_view name) {
    auto [first, last] = f.equal_range(name);
    std::string out;
    for (auto it = first; it != last; ++it) {
      if (it != first) out += ", ";
      out += it->second;
    }
    return out;
  }
  Fields query_, form_, cookies_;
  std::string raw_query_;
  std::vector<std::string> document_path_;
};

}  // namespace platform::asp

// Checks the host makes on a request before it reads the body or runs a
// page: that the head leaves no doubt about where the request ends, and
// that the query and the form hold no more fields than the host parses.
//
// Framing. A request goes on only when every party that reads it, a proxy
// in front of the host included, must agree on where its body ends and the
// next request starts; anything else is answered 400 and the connection
// closed, before the body is read:
//   - Transfer-Encoding with any coding but a single "chunked" (the host
//     decodes no other): "gzip", "chunked, gzip", "xchunked", "chunked"
//     given twice, or a Transfer-Encoding field with no coding at all;
//   - Transfer-Encoding in an HTTP/1.0 request, or together with
//     Content-Length;
//   - a field line continued on the next line (obs-fold: a line that starts
//     with a blank), which a proxy may read as a field of its own;
//   - an HTTP/1.1 request without Host, any request with two Host fields,
//     or a Host that is not one host and port: a list ("x, y"), blanks, or
//     bytes no host name holds (see HostValueIsSound);
//   - a line of the head that ends in a line feed alone (the host's line
//     end is CR LF): a party that takes a bare line feed for a line end
//     reads other fields than one that does not. Found as the bytes arrive
//     (HeadWatchingBuffer), so that a head cut anywhere is refused as soon
//     as its bare line feed is in, never left waiting for a blank line.
// Two Content-Length values that differ, and Content-Length after a chunked
// Transfer-Encoding, are already refused by the parser itself. Empty lines
// (CR LF) before the request line are skipped, as clients send one after a
// POST body; the fields of a chunked body's trailer are read and dropped,
// never taken into the request's head.
//
// Fields. A query string or form body is split at "&" into fields (see
// ParseUrlEncoded in http_text.h); each costs the page's request some
// allocations, so a request with more than HostOptions::max_fields of them
// in its query, or in its form, is refused before any is parsed.
//
// Thread safety: pure functions; a HeadWatchingBuffer belongs to one
// connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::asp {

// What a request head says about its framing, gathered by FramingOf.
struct HeadFraming {
  unsigned version = 11;                            // 10: HTTP/1.0, 11: HTTP/1.1
  std::vector<std::string_view> transfer_encoding;  // each Transfer-Encoding field's value
  size_t content_length_fields = 0;
  size_t host_fields = 0;
  std::string_view host;  // the Host field's value when there is one
  bool folded = false;   // some field line was continued (obs-fold)
  bool chunked = false;  // the parser reads the body as chunked
};

// Whether a request with this head may be read and served (see Framing
// above). A Transfer-Encoding is accepted only where the parser, too, takes
// it for chunked, so that the two never disagree.
bool FramingIsSound(const HeadFraming& head);

// Whether a Host field's value names one host, with a port or not: a name
// or an address of letters, digits and "-._~%!$&'()*+;=", an IPv6 address
// in brackets, then ":" and the port. A list ("x, y"), a blank, a control
// byte, "/", "?", "#", "@" or a byte beyond ASCII make it unsound. An
// empty value is sound (a request whose target has no host).
bool HostValueIsSound(std::string_view value);

// Whether the bytes of a request head (request line, field lines and the
// blank line that ends them) continue a field line on the next line: a
// line break followed by a blank or a tab.
bool HasObsFold(std::string_view head);

// The fields ParseUrlEncoded finds in `text` (its non-empty "&"-separated
// parts), counted up to `stop`: the count, or `stop` once it gets there.
size_t CountUrlEncodedFields(std::string_view text, size_t stop);

// The head's framing, from a parser that has read a request head
// (Boost.Beast's request_parser; the host's types) and whether its head was
// folded (HeadWatchingBuffer::folded).
template <class Parser>
HeadFraming FramingOf(const Parser& parser, bool folded) {
  const auto& head = parser.get();
  HeadFraming f;
  f.version = head.version();
  f.folded = folded;
  f.chunked = parser.chunked();
  for (auto [it, end] = head.equal_range("Transfer-Encoding"); it != end; ++it) {
    f.transfer_encoding.push_back(it->value());
  }
  for (auto [it, end] = head.equal_range("Content-Length"); it != end; ++it) ++f.content_length_fields;
  for (auto [it, end] = head.equal_range("Host"); it != end; ++it) {
    ++f.host_fields;
    f.host = it->value();
  }
  return f;
}

// Whether a request is a POSTed form (its body's type
// application/x-www-form-urlencoded, parameters aside, in any letter case):
// the host fills the page's form from its body.
template <class Request>
bool IsUrlEncodedForm(const Request& req) {
  if (req.method_string() != "POST") return false;
  std::string_view type = req["Content-Type"];
  type = type.substr(0, type.find(';'));
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (type.size() < kForm.size()) return false;
  std::string_view tail = type.substr(type.size() - kForm.size());
  for (size_t i = 0; i < kForm.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kForm[i]) return false;
  }
  return true;
}

// Whether a whole request (its target, and its body when it is a POSTed
// form: the same rule as the host's filling of the page's request) holds
// more than `max` fields in its query, or in its form.
template <class Request>
bool TooManyFields(const Request& req, size_t max) {
  std::string_view target = req.target();
  const size_t q = target.find('?');
  if (q != std::string_view::npos && CountUrlEncodedFields(target.substr(q + 1), max + 1) > max) return true;
  if (req.body().size() <= max || !IsUrlEncodedForm(req)) return false;  // too short to hold that many
  return CountUrlEncodedFields(req.body(), max + 1) > max;
}

// A contiguous dynamic buffer (Boost.Beast's flat_buffer) that, once told
// WatchHead, looks at every byte of the next request head as it comes in
// (the bytes it holds already, then each commit), up to the blank line
// that ends the head. So the raw head is checked for obs-fold, which the
// parser unfolds, and for a line ended by a line feed alone, which the
// parser waits on until a blank line of CR LF comes that may never come,
// however the head's bytes arrive: one read may end inside a line, between
// a CR and its line feed, or between a line feed and the blank that folds
// the next line. Empty lines before the request line are not lines of the
// head. Costs a scan of the head for line breaks.
template <class Buffer>
class HeadWatchingBuffer : public Buffer {
 public:
  // Call before the next head is read; the bytes held now are its first.
  void WatchHead() {
    watching_ = true;
    folded_ = false;
    bare_lf_ = false;
    after_lf_ = false;
    lines_ = 0;
    line_len_ = 0;
    last_ = 0;
    Scan(0);
  }
  // Whether the head read since WatchHead had a continued field line.
  bool folded() const { return folded_; }
  // Whether a line of the head so far, or an empty line before it, ended
  // in a line feed without its CR.
  bool bare_line_end() const { return bare_lf_; }

  void commit(std::size_t n) {
    const std::size_t before = this->size();
    Buffer::commit(n);
    if (watching_) Scan(before);
  }

 private:
  // Goes on from where the last look ended (byte `from` of the data);
  // stops watching at the blank line that ends the head, so that no body
  // byte is taken for the head's, or at a bare line feed, which refuses it.
  void Scan(std::size_t from) {
    const auto bytes = this->data();
    if (from >= bytes.size()) return;
    const char* p = static_cast<const char*>(bytes.data()) + from;
    const char* const end = static_cast<const char*>(bytes.data()) + bytes.size();
    while (p < end) {
      if (after_lf_) {
        after_lf_ = false;
        if (*p == ' ' || *p == '\t') folded_ = true;
      }
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      const char* const stop = lf ? static_cast<const char*>(lf) : end;
      if (stop > p) {
        line_len_ += static_cast<std::size_t>(stop - p);
        last_ = stop[-1];
      }
      if (!lf) return;
      if (line_len_ == 0 || last_ != '\r') {
        bare_lf_ = true;
        watching_ = false;
        return;
      }
      const bool blank_line = line_len_ == 1;
      if (blank_line && lines_ > 0) {
        watching_ = false;
        return;
      }
      if (!blank_line) ++lines_;  // empty lines before the request line are skipped
      line_len_ = 0;
      last_ = 0;
      after_lf_ = true;
      p = stop + 1;
    }
  }

  bool watching_ = false;
  bool folded_ = false;
  bool bare_lf_ = false;
  bool after_lf_ = false;      // the last byte seen was a line break
  std::size_t lines_ = 0;      // lines of the head ended so far
  std::size_t line_len_ = 0;   // bytes of the current line so far
  char last_ = 0;              // the current line's last byte so far
};

}  // namespace platform::asp

/*
 * Decides whether a request's head can be read in only one way, and counts form fields.
 * FramingIsSound rejects at the first doubt, leaves the host to HostValueIsSound and walks the
 * transfer codings with TrimBlanks and IsChunked. HasObsFold and CountUrlEncodedFields each scan
 * raw text on their own. The functions share no state and work on views, so the caller's text must
 * outlive the call.
 */
#include "platform/asp/request_checks.h"

#include <cstring>

namespace platform::asp {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsChunked(std::string_view coding) {
  constexpr std::string_view kChunked = "chunked";
  if (coding.size() != kChunked.size()) return false;
  for (size_t i = 0; i < coding.size(); ++i) {
    char c = coding[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kChunked[i]) return false;
  }
  return true;
}

}  // namespace

bool HostValueIsSound(std::string_view value) {
  std::string_view host = value;
  if (!host.empty() && host.front() == '[') {
    // An IPv6 (or future) address: hex digits, ":" and "." in brackets.
    const size_t close = host.find(']');
    // Rejects a missing bracket and the empty address "[]". For "[::1]:80" close is 4, so "::1" is
    // checked here and ":80" is left for the port loop.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
                      c == '.';
      if (!ok) return false;
    }
    host.remove_prefix(close + 1);
    if (host.empty()) return true;
    if (host.front() != ':') return false;
  } else {
    // Cuts at the first colon, so an unbracketed "::1" has an empty name and fails in the port
    // loop at its second colon.
    const size_t colon = host.find(':');
    for (char c : host.substr(0, colon)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      std::string_view("-._~%!$&'()*+;=").find(c) != std::string_view::npos;
      if (!ok) return false;
    }
    if (colon == std::string_view::npos) return true;
    host.remove_prefix(colon);
  }
  // ":" and the port's digits (none: the scheme's own port).
  for (char c : host.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool FramingIsSound(const HeadFraming& head) {
  if (head.folded) return false;
  if (head.host_fields > 1 || (head.version >= 11 && head.host_fields == 0)) return false;
  if (head.host_fields == 1 && !HostValueIsSound(head.host)) return false;
  if (head.transfer_encoding.empty()) return true;
  // An HTTP/1.0 party does not know Transfer-Encoding and goes by
  // Content-Length, or by nothing at all.
  if (head.version < 11 || head.content_length_fields > 0) return false;
  size_t codings = 0;
  for (std::string_view value : head.transfer_encoding) {
    // Empty list elements (", chunked") are allowed and skipped.
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view coding = TrimBlanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (coding.empty()) continue;
      if (!IsChunked(coding)) return false;
      ++codings;
    }
  }
  // The value ", chunked" gives one coding and passes if the parser agrees; "chunked, chunked"
  // gives two and a value of commas alone gives none, so both fail.
  return codings == 1 && head.chunked;
}

bool HasObsFold(std::string_view head) {
  const char* p = head.data();
  const char* const end = p + head.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!lf) return false;
    p = static_cast<const char*>(lf) + 1;
    // A line break as the last byte has nothing after it and is no fold.
    if (p < end && (*p == ' ' || *p == '\t')) return true;
  }
  return false;
}

size_t CountUrlEncodedFields(std::string_view text, size_t stop) {
  size_t count = 0;
  bool in_field = false;
  for (char c : text) {
    if (c == '&') {
      in_field = false;
    } else if (!in_field) {
      in_field = true;
      // Stopping early bounds the work on long input: "a&&b&c" with stop 2 returns at b, the empty
      // part not being counted.
      if (++count >= stop) return stop;
    }
  }
  return count;
}

}  // namespace platform::asp

/*
 * Turns request text into names and values, and response values into header or HTML text. Query
 * and form pairs are split before they are decoded, so an encoded "%26" ends up inside a value
 * instead of dividing it; cookie pairs are handed on undecoded. On the way out, cookies, redirect
 * targets and page text each get their own escaping, since different bytes have a meaning in each
 * place.
 */
#include "platform/asp/http_text.h"

#include <cstdio>
#include <ctime>

namespace platform::asp {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte must be unsigned: a negative char would shift to a negative index into kHex. For ";"
// (0x3B) the digits are 3 and 11, which gives "%3B".
void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string UrlDecodeText(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Both digits are known to be there: "%41" becomes "A", while a cut-off "%4" is copied as it
      // stands. The text is decoded in one pass, so "%2541" gives "%41", not "A".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string CookieEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

void ParseUrlEncoded(std::string_view text, const std::function<void(std::string, std::string)>& add) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    // Without a further "&", amp is npos: substr then takes the whole rest, and text becomes
    // empty, which ends the loop.
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Skips the empty piece in "a=1&&b=2". A piece such as "=x" is not empty and is passed on with
    // the name "".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    add(UrlDecodeText(name), UrlDecodeText(value));
  }
}

void ParseCookieHeader(std::string_view header, const std::function<void(std::string, std::string)>& add) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = Trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view name = Trim(part.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(part.substr(eq + 1));
    // Unlike in ParseUrlEncoded, a piece without a name, such as "=x", is dropped.
    if (name.empty()) continue;
    add(std::string(name), std::string(value));
  }
}

std::string HttpDate(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The names are fixed in English because strftime would follow the process's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string SetCookieHeader(std::string_view name, const ResponseCookie& cookie) {
  std::string out = CookieEncode(name);
  out += '=';
  // Keyed items win over the plain value. The "&" and "=" added between them stay raw as
  // separators, while those inside an item are encoded: key "a" with the value "1&2" gives
  // "a=1%262".
  if (cookie.items().empty()) {
    out += CookieEncode(cookie.value());
  } else {
    bool first = true;
    for (const auto& [key, value] : cookie.items()) {
      if (!first) out += '&';
      first = false;
      out += CookieEncode(key);
      out += '=';
      out += CookieEncode(value);
    }
  }
  if (cookie.expires()) out += "; expires=" + HttpDate(*cookie.expires());
  out += "; path=/; HttpOnly; SameSite=Lax";
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n':
      case '\r': out += c; break;
      default:
        // Other control bytes (NUL, ESC, BEL...) have no place in a page: a
        // visitor's text that carries them is shown with a replacement mark.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // The cast in the test keeps bytes from 0x80 up, such as those of UTF-8 letters, out of
          // this branch; as signed chars they would be negative and so below 0x20.
          out += "&#xFFFD;";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string SafeLocation(std::string_view url) {
  std::string out;
  for (unsigned char c : url) {
    // "%" is left alone, so a target that is already percent-encoded is not encoded twice. "/a",
    // CR, LF, "b" becomes "/a%0D%0Ab".
    if (c < 0x20 || c == 0x7f) {
      AppendEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform::asp

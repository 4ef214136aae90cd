// Text codecs of the HTTP side of the page layer: URL decoding of query,
// form and cookie texts the way ASP decodes them, the encoding of cookies
// into Set-Cookie headers, HTTP dates and HTML escaping.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/asp/response.h"

namespace platform::asp {

// Decodes "%XX" escapes (either case of hex digit) and, when `plus_is_space`,
// "+" as a blank. A "%" not followed by two hex digits stays as it is, as
// ASP leaves it.
std::string UrlDecodeText(std::string_view text, bool plus_is_space = true);

// Percent-encodes every byte except ASCII letters, digits and "-_.~"; the
// form used for cookie names, values and items, so that a cookie can carry
// no ";", ",", "=", "&", blank, CR, LF or other control character.
std::string CookieEncode(std::string_view text);

// Splits an application/x-www-form-urlencoded text (query string or form
// body) at "&" and each pair at its first "=", decodes both and calls
// `add(name, value)` for every non-empty pair. A pair without "=" gives the
// value "".
void ParseUrlEncoded(std::string_view text, const std::function<void(std::string, std::string)>& add);

// Splits a Cookie header at ";", trims blanks and calls `add(name, value)`
// with the text before the first "=" and the text after it (a cookie
// without "=" is a name with the value ""). Nothing is decoded here: the
// host decodes each name and value once, after the split ("%XX", not "+"),
// so a cookie reads as the browser sent it, URL-decoded once, and an
// encoded ";" stays inside its cookie.
void ParseCookieHeader(std::string_view header, const std::function<void(std::string, std::string)>& add);

// The value of one Set-Cookie header for `cookie`: the encoded name, "=",
// then the encoded plain value or the keyed items as key=value joined by
// "&" (each key and value encoded), then "; expires=<HTTP date>" when an
// expiry is set, "; path=/", "; HttpOnly" and "; SameSite=Lax".
std::string SetCookieHeader(std::string_view name, const ResponseCookie& cookie);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(std::chrono::system_clock::time_point at);

// Escapes & < > " and ' for HTML text and attribute values. Control bytes
// other than tab, CR and line feed (NUL, ESC, BEL, DEL...) are never written
// raw: each becomes the replacement character "&#xFFFD;".
std::string HtmlEscape(std::string_view text);

// A redirect target made safe for a Location header: CR, LF and other
// control bytes are percent-encoded, so no header can be injected.
std::string SafeLocation(std::string_view url);

}  // namespace platform::asp

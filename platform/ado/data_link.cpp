/*
 * Turns the bytes of a Data Link file into an ordered list of key and value pairs.
 * ReadDataLinkFile loads the bytes and ParseDataLink decodes them to UTF-8, drops blank, "[" and
 * ";" lines, and joins the rest into one string that ParseInitString splits into properties.
 * DataLink::Get then searches that list. The functions share no state, and malformed or unreadable
 * input ends in a DatabaseError.
 */
#include "platform/ado/data_link.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"

namespace platform::ado {
namespace {

using internal::EqualNoCase;

// Does not check `cp`: the caller must pass no surrogate and nothing above 0x10FFFF, which
// Utf16LeToUtf8 ensures. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An odd last byte is dropped, since only whole two-byte units are counted.
std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) {
    // Without the step through unsigned char, a byte from 0x80 up could be sign-extended and spoil
    // the upper bits.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i keeps the low half from being read again as a lone surrogate.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD rather than an invalid byte sequence.
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// The text of the file as UTF-8, whatever its encoding.
std::string DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return Utf16LeToUtf8(bytes.substr(2));
  }
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return std::string(bytes.substr(3));
  }
  // UTF-16LE written without its mark: every second byte of ASCII text is 0.
  if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) return Utf16LeToUtf8(bytes);
  // Bytes without a recognised mark pass through as they are; they are not checked to be valid
  // UTF-8.
  return std::string(bytes);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Appends properties in text order and keeps duplicates, which Get resolves.
void ParseInitString(std::string_view s, DataLink& link) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    while (i < n && (IsBlank(s[i]) || s[i] == ';')) ++i;
    if (i >= n) break;
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    // The first "=" ends the key, so an unquoted value may hold more of them: "options=-c a=b"
    // gives "-c a=b". In "a;b=1" the ";" comes first, so "a" is refused. The reported position
    // counts bytes in the joined string, not in the file.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // The fragment may be part of a secret; do not repeat it.
      throw DatabaseError("malformed Data Link: a property without \"=\" at character " +
                           std::to_string(i + 1));
    }
    std::string key = Trim(s.substr(i, eq - i));
    if (key.empty()) {
      throw DatabaseError("malformed Data Link: an empty property name at character " +
                           std::to_string(i + 1));
    }
    i = eq + 1;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string value;
    if (i < n && (s[i] == '"' || s[i] == '\'')) {
      const char q = s[i++];
      bool closed = false;
      while (i < n) {
        // A doubled quote stands for one: "a""b" in double quotes yields a"b. Semicolons, blanks
        // and the other kind of quote are kept literally.
        if (s[i] == q) {
          if (i + 1 < n && s[i + 1] == q) {
            value += q;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) {
        throw DatabaseError("malformed Data Link: the quoted value of \"" + key +
                             "\" has no closing quote");
      }
      while (i < n && IsBlank(s[i])) ++i;
      if (i < n && s[i] != ';') {
        throw DatabaseError("malformed Data Link: text after the quoted value of \"" + key + "\"");
      }
    } else {
      size_t end = s.find(';', i);
      if (end == std::string_view::npos) end = n;
      value = Trim(s.substr(i, end - i));
      i = end;
    }
    // An empty value is still stored, so Get can tell "key=" from a missing key.
    link.properties.emplace_back(std::move(key), std::move(value));
  }
}

}  // namespace

std::optional<std::string> DataLink::Get(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : properties) {
    // No early exit: the last of several equal keys wins.
    if (EqualNoCase(k, key)) found = v;
  }
  return found;
}

DataLink ParseDataLink(std::string_view bytes) {
  std::string text = DecodeText(bytes);
  std::string init;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '[' || t[0] == ';') continue;
    // The added ";" ends a property at its line's end, so a value cannot continue on the next
    // line.
    if (!init.empty()) init += ';';
    init += t;
  }
  DataLink link;
  ParseInitString(init, link);
  return link;
}

DataLink ReadDataLinkFile(const std::string& path) {
  // Binary mode keeps newline translation from altering UTF-16 bytes before they are decoded.
  std::ifstream in(path, std::ios::binary);
  // Errors name just the last path component, not the folder.
  std::string name = path.substr(path.find_last_of("/\\") == std::string::npos
                                     ? 0
                                     : path.find_last_of("/\\") + 1);
  if (!in) throw DatabaseError("cannot read the Data Link file \"" + name + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw DatabaseError("cannot read the Data Link file \"" + name + "\"");
  return ParseDataLink(bytes);
}

}  // namespace platform::ado

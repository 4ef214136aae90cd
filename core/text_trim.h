// The two trimming rules of the system.
//
// TrimView/Trimmed drop blanks and control characters (every byte up to the
// blank) from both ends: the rule for settings values, codes loaded from the
// database, login addresses and cookie texts.
// TrimBlanksView/TrimmedBlanks drop blanks (' ') only: the rule for
// selection-criteria values, report lines and bids, whose other bytes are
// data.
#pragma once

#include <string>
#include <string_view>

inline std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

inline std::string Trimmed(std::string_view s) { return std::string(TrimView(s)); }

inline std::string_view TrimBlanksView(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

inline std::string TrimmedBlanks(std::string_view s) { return std::string(TrimBlanksView(s)); }

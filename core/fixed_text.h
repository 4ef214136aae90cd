// FixedText<N>: a text field of a record that holds at most N characters.
// Assigning a longer value cuts it to N characters (never rejects it).
// Characters are Unicode code points of the UTF-8 text, so a cut never
// splits a multi-byte character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The byte length of the first n code points of s (all of s when shorter).
inline std::size_t Utf8PrefixBytes(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++count;
  }
  return i > s.size() ? s.size() : i;
}

// s cut to at most n characters.
inline std::string CutText(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, Utf8PrefixBytes(s, n)));
}

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kMaxChars = N;

  FixedText() = default;
  FixedText(std::string_view s) : value_(CutText(s, N)) {}  // NOLINT: implicit by design
  FixedText(const char* s) : FixedText(std::string_view(s)) {}
  FixedText(const std::string& s) : FixedText(std::string_view(s)) {}

  FixedText& operator=(std::string_view s) {
    value_ = CutText(s, N);
    return *this;
  }
  FixedText& operator=(const std::string& s) { return *this = std::string_view(s); }
  FixedText& operator=(const char* s) { return *this = std::string_view(s); }

  const std::string& str() const { return value_; }
  operator const std::string&() const { return value_; }  // NOLINT
  operator std::string_view() const { return value_; }     // NOLINT
  const char* c_str() const { return value_.c_str(); }
  bool empty() const { return value_.empty(); }
  std::size_t size() const { return value_.size(); }
  char operator[](std::size_t i) const { return value_[i]; }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.value_ == b.value_; }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.value_ == b; }
  friend std::string operator+(const std::string& a, const FixedText& b) { return a + b.value_; }
  friend std::string operator+(const FixedText& a, const std::string& b) { return a.value_ + b; }
  friend std::string operator+(const char* a, const FixedText& b) { return a + b.value_; }
  friend std::string operator+(const FixedText& a, const char* b) { return a.value_ + b; }

 private:
  std::string value_;
};

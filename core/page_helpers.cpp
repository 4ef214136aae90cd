#include "core/page_helpers.h"

#include <chrono>

#include "core/errors.h"
#include "platform/os/clock.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormWithButton(std::string_view Url, std::string_view Caption) {
  std::string s = "<FORM ACTION=\"";
  s += HtmlEscape(UrlDirectory(Url));
  s += "\" METHOD=GET>";
  s += "<INPUT TYPE=SUBMIT ";
  s += "VALUE=\"";
  s += HtmlEscape(Caption);
  s += "\"></INPUT>";
  s += "</FORM>";
  return s;
}

std::string SecurityErrorPage(std::string_view Heading, std::string_view Url) {
  std::string s = "<HTML><HEAD><TITLE>Security Error</TITLE></HEAD><BODY>";
  s += "<H1 ALIGN=CENTER>";
  s += Heading;
  s += "</H1>";
  s += ReturnToMainPageForm(Url);
  s += "</BODY></HTML>";
  return s;
}

}  // namespace

std::string UrlDirectory(std::string_view Url) {
  const std::size_t last = Url.rfind('/');
  if (last == std::string_view::npos) return std::string();
  return std::string(Url.substr(0, last));
}

std::string NbspPadding(int32_t Count) {
  std::string s;
  if (Count <= 0) return s;
  s.reserve(static_cast<std::size_t>(Count) * 5);
  for (int32_t i = 0; i < Count; ++i) s += "&nbsp";
  return s;
}

std::string ReturnToMainPageForm(std::string_view Url) { return FormWithButton(Url, "Return to Main Page"); }

std::string SubmitButtonForm(std::string_view Url, std::string_view Caption) { return FormWithButton(Url, Caption); }

std::string InvalidLoginPage(std::string_view Url) { return SecurityErrorPage("Invalid User ID/Password", Url); }

std::string SecureModePage(std::string_view Url) { return SecurityErrorPage("Page Unavailable in Secure Mode", Url); }

std::string HtmlEscape(std::string_view Text) {
  std::string s;
  s.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#39;"; break;
      default: s += c;
    }
  }
  return s;
}

std::string UrlEncode(std::string_view Text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(Text.size());
  for (char ch : Text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      s += ch;
    } else {
      s += '%';
      s += kHex[c >> 4];
      s += kHex[c & 0x0F];
    }
  }
  return s;
}

std::string UrlDecode(std::string_view S) {
  std::string s;
  s.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    if (c == '%') {
      if (S.size() - i < 3) throw EConvertError("Invalid hex digit in URL");
      const int hi = HexValue(S[i + 1]);
      const int lo = HexValue(S[i + 2]);
      if (hi < 0 || lo < 0) throw EConvertError("Invalid hex digit in URL");
      s += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      s += ' ';
    } else {
      s += c;
    }
  }
  return s;
}

void SetResponseCookie(std::string_view Name, std::string_view Value, platform::asp::Response& Response) {
  platform::asp::ResponseCookie& cookie = Response.Cookies(Name);
  cookie.SetValue(Value);
  cookie.SetExpires(platform::NowUtc() + std::chrono::hours(24));
}

void ExpireResponseCookie(std::string_view Name, platform::asp::Response& Response) {
  Response.Cookies(Name).SetExpires(platform::NowUtc() - std::chrono::hours(24));
}

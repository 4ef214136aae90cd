/*
 * Builds the HTML fragments, error pages and cookie changes that page components share. The public
 * form functions go through one private form writer, and the two Security Error pages through one
 * private page writer that puts the return form under its heading. Escaping and encoding are
 * handed to the page layer; decoding first runs a stricter check of its own.
 */
#include "core/page_helpers.h"

#include <chrono>

#include "core/errors.h"
#include "platform/asp/http_text.h"
#include "platform/os/clock.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
  // Heading goes in as markup, unescaped, so it must be fixed text like the literals passed below.
  s += Heading;
  s += "</H1>";
  s += ReturnToMainPageForm(Url);
  s += "</BODY></HTML>";
  return s;
}

}  // namespace

std::string UrlDirectory(std::string_view Url) {
  // The last slash counts even inside a query: "p.asp?x=a/b" gives "p.asp?x=a".
  const std::size_t last = Url.rfind('/');
  if (last == std::string_view::npos) return std::string();
  return std::string(Url.substr(0, last));
}

std::string NbspPadding(int32_t Count) {
  std::string s;
  // Must precede the cast below, which would turn a negative Count into a huge reserve size.
  if (Count <= 0) return s;
  s.reserve(static_cast<std::size_t>(Count) * 5);
  for (int32_t i = 0; i < Count; ++i) s += "&nbsp";
  return s;
}

std::string ReturnToMainPageForm(std::string_view Url) { return FormWithButton(Url, "Return to Main Page"); }

std::string SubmitButtonForm(std::string_view Url, std::string_view Caption) { return FormWithButton(Url, Caption); }

std::string InvalidLoginPage(std::string_view Url) { return SecurityErrorPage("Invalid User ID/Password", Url); }

std::string SecureModePage(std::string_view Url) { return SecurityErrorPage("Page Unavailable in Secure Mode", Url); }

// Both codecs are the page layer's own: the host and the components escape
// and encode the same way.
std::string HtmlEscape(std::string_view Text) { return platform::asp::HtmlEscape(Text); }

std::string UrlEncode(std::string_view Text) { return platform::asp::CookieEncode(Text); }

std::string UrlDecode(std::string_view S) {
  // The page layer's decoder keeps a bad escape as it is; here it is an error.
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] != '%') continue;
    // The length test comes first so that both digit reads stay inside S: "%4" at the end leaves 2
    // characters and throws.
    if (S.size() - i < 3 || !IsHexDigit(S[i + 1]) || !IsHexDigit(S[i + 2])) {
      throw EConvertError("Invalid hex digit in URL");
    }
    i += 2;
  }
  return platform::asp::UrlDecodeText(S, true);
}

void SetResponseCookie(std::string_view Name, std::string_view Value, platform::asp::Response& Response) {
  platform::asp::ResponseCookie& cookie = Response.Cookies(Name);
  cookie.SetValue(Value);
  // Equals kLoginLifetime in core/login_token.h, so a login cookie set here lasts as long as its
  // token.
  cookie.SetExpires(platform::NowUtc() + std::chrono::hours(24));
}

void ExpireResponseCookie(std::string_view Name, platform::asp::Response& Response) {
  // A full day back still expires the cookie in a browser whose clock runs some hours slow.
  Response.Cookies(Name).SetExpires(platform::NowUtc() - std::chrono::hours(24));
}

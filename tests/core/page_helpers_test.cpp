/*
 * Pins the exact text that the page helpers put into HTML, links and cookies. The constants come
 * first, and MainPageUrl then feeds the form and page fragments, whose action is the text before
 * the last slash of the URL given. Escaping is checked on its own and inside those fragments, and
 * the URL coder by fixed tables and by a round trip. The cookie test works on a local Response
 * under a pinned clock, and its calls build on each other, so their order matters.
 */
#include "core/page_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/errors.h"
#include "platform/asp/response.h"
#include "platform/os/clock.h"

namespace {

TEST(PageConstants, FixedTexts) {
  EXPECT_EQ(MainPageUrl, "./OrvelWebSQL.asp/");
  EXPECT_EQ(DefaultDbAlias, "CalderixMainDb");
  EXPECT_EQ(CriteriaSeparator, "+");
  EXPECT_EQ(BondSaleNoSale, "NO-SALE");
  EXPECT_EQ(BondSalePreSale, "PRE-SALE");
  EXPECT_EQ(BondSaleActive, "ACTIVE");
  EXPECT_EQ(BondSaleClosed, "CLOSED");
  EXPECT_EQ(CookieDBAlias, "DBAlias");
  EXPECT_EQ(CookieDBChanged, "DBChanged");
  EXPECT_EQ(CookieUserEMail, "UserEMail");
  EXPECT_EQ(CookieIssuerCd, "IssuerCd");
  EXPECT_EQ(CookieSlxnCriteria, "SlxnCriteria");
  EXPECT_EQ(SlxnPairsPrefix, "SlxnPairs");
  EXPECT_EQ(CookieUID, "UID");
  EXPECT_EQ(CookieStartFYear, "StartFYear");
  EXPECT_EQ(CookieEndFYear, "EndFYear");
  EXPECT_EQ(CookieErrorState, "ErrorState");
  EXPECT_EQ(ReportTypeKey, "ReportType");
}

TEST(UrlDirectory, TextBeforeLastSlash) {
  // No slash and a slash in first place both give an empty text. Only the last slash is cut off:
  // "a//" loses its final character and stays "a/".
  const std::pair<const char*, const char*> cases[] = {
      {"./OrvelWebSQL.asp/", "./OrvelWebSQL.asp"},
      {"OrvelWebSQL.asp", ""},
      {"/", ""},
      {"", ""},
      {"a/b/c", "a/b"},
      {"a//", "a/"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(UrlDirectory(url), want) << url;
}

TEST(NbspPadding, CopiesWithoutSemicolon) {
  EXPECT_EQ(NbspPadding(3), "&nbsp&nbsp&nbsp");
  EXPECT_EQ(NbspPadding(1), "&nbsp");
  EXPECT_EQ(NbspPadding(0), "");
  // A negative count is taken like zero and gives an empty text, so a caller may pass a width
  // minus a length without checking it.
  EXPECT_EQ(NbspPadding(-4), "");
}

TEST(PageFragments, ExactTexts) {
  EXPECT_EQ(ReturnToMainPageForm(MainPageUrl),
            "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\">"
            "</INPUT></FORM>");
  EXPECT_EQ(SubmitButtonForm(MainPageUrl, "No"),
            "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"No\"></INPUT></FORM>");
  EXPECT_EQ(InvalidLoginPage(MainPageUrl),
            "<HTML><HEAD><TITLE>Security Error</TITLE></HEAD><BODY><H1 ALIGN=CENTER>Invalid User ID/Password</H1>"
            "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\">"
            "</INPUT></FORM></BODY></HTML>");
  EXPECT_EQ(SecureModePage(MainPageUrl),
            "<HTML><HEAD><TITLE>Security Error</TITLE></HEAD><BODY><H1 ALIGN=CENTER>Page Unavailable in Secure "
            "Mode</H1><FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main "
            "Page\"></INPUT></FORM></BODY></HTML>");
  // A URL without "/" gives an empty action.
  EXPECT_EQ(ReturnToMainPageForm("x"),
            "<FORM ACTION=\"\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT></FORM>");
}

TEST(PageFragments, CaptionAndActionAreEscaped) {
  // The quote in the URL must come out as &quot;, or it would end the ACTION attribute early. The
  // slash goes too: a"b/ becomes a"b and is written as a&quot;b.
  EXPECT_EQ(SubmitButtonForm("a\"b/", "<x> & 'y'"),
            "<FORM ACTION=\"a&quot;b\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"&lt;x&gt; &amp; &#39;y&#39;\">"
            "</INPUT></FORM>");
}

TEST(HtmlEscape, FiveCharactersReplaced) {
  // The ampersands that the escapes bring in are not escaped again: "<" gives &lt; and not
  // &amp;lt;.
  EXPECT_EQ(HtmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Bytes above 0x7F pass unchanged, so UTF-8 text keeps its characters.
  EXPECT_EQ(HtmlEscape("plain text 123 \xC3\xA9"), "plain text 123 \xC3\xA9");
  EXPECT_EQ(HtmlEscape(""), "");
}

// Before, control bytes of a visitor's text (a cookie of NUL, ESC and BEL)
// were written raw into the page that named it.
TEST(HtmlEscape, ControlBytesNeverGoOutRaw) {
  // The length 12 is needed because a plain literal would end at the NUL. The literal is split
  // after \x07 because the hex escape would otherwise take in the "d" that follows.
  EXPECT_EQ(HtmlEscape(std::string("a\0b\x1B[31mc\x07" "d\x7F", 12)), "a&#xFFFD;b&#xFFFD;[31mc&#xFFFD;d&#xFFFD;");
  // Blanks a page may hold stay as they are.
  EXPECT_EQ(HtmlEscape("a\tb\r\nc"), "a\tb\r\nc");
}

TEST(UrlEncode, EverythingButUnreservedIsEscaped) {
  EXPECT_EQ(UrlEncode("AZaz09-_.~"), "AZaz09-_.~");
  // A blank becomes %20, and a real plus must become %2B, because UrlDecode reads "+" as a blank.
  EXPECT_EQ(UrlEncode("a b&c=d+e/f?%"), "a%20b%26c%3Dd%2Be%2Ff%3F%25");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UrlEncode(std::string("\0\n", 2)), "%00%0A");
}

TEST(UrlDecode, Accepted) {
  const std::pair<const char*, std::string> cases[] = {
      {"%41", "A"},
      {"%4a", "J"},
      {"%4A", "J"},
      {"a+b", "a b"},
      {"no escapes here", "no escapes here"},
      {"", ""},
      {"%25", "%"},
      {"%2B+", "+ "},
      {"%C3%A9", "\xC3\xA9"},  // each escape one byte, kept as bytes
      {"x%20y%21", "x y!"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(UrlDecode(in), want) << in;
  // Kept out of the table because a std::string made from the literal "\0" would be empty, not one
  // NUL byte.
  EXPECT_EQ(UrlDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(UrlDecode("%FF"), std::string(1, '\xFF'));
}

TEST(UrlDecode, Rejected) {
  // Covers escapes cut off by the end of the text, a bad first or second digit, and the sign and
  // blank that strtol-like parsers would let through.
  for (const char* in : {"%", "%4", "abc%", "abc%4", "%G1", "%1G", "%-1", "% 1", "a%zzb"}) {
    try {
      UrlDecode(in);
      // Records the failure without leaving the loop, so the remaining inputs are still tried.
      ADD_FAILURE() << "accepted " << in;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid hex digit in URL") << in;
    }
  }
}

TEST(UrlRoundTrip, DecodeOfEncodeGivesTheText) {
  const std::string samples[] = {"", "a b+c", "100%", "Tom & Jerry's <bond>", "\xC3\xA9t\xC3\xA9", "~-._"};
  for (const std::string& s : samples) EXPECT_EQ(UrlDecode(UrlEncode(s)), s) << s;
}

TEST(ResponseCookies, SetAndExpire) {
  // With the time fixed, the expiry can be compared for equality instead of within a tolerance.
  const platform::ScopedFixedClock clock(platform::LocalTime{2024, 3, 5, 10, 30, 0});
  const auto now = platform::NowUtc();
  platform::asp::Response response;

  SetResponseCookie("UID", "123", response);
  SetResponseCookie("UID", "456", response);  // replaces value and expiry
  // An assertion that stops the test, since the lines below index into the list.
  ASSERT_EQ(response.cookies().size(), 1u);
  {
    // The reference lives only in this block, because adding the next cookie may move the stored
    // ones. It is fetched anew further down.
    const platform::asp::ResponseCookie& uid = response.cookies()[0].second;
    EXPECT_EQ(uid.value(), "456");
    EXPECT_TRUE(uid.items().empty());
    ASSERT_TRUE(uid.expires().has_value());
    EXPECT_EQ(*uid.expires(), now + std::chrono::hours(24));
  }

  ExpireResponseCookie("SlxnCriteria", response);  // never set: still sent, expired
  ASSERT_EQ(response.cookies().size(), 2u);
  EXPECT_EQ(response.cookies()[1].first, "SlxnCriteria");
  EXPECT_EQ(response.cookies()[1].second.value(), "");
  EXPECT_EQ(*response.cookies()[1].second.expires(), now - std::chrono::hours(24));

  ExpireResponseCookie("UID", response);  // the value stays, only the expiry moves
  const platform::asp::ResponseCookie& uid = response.cookies()[0].second;
  EXPECT_EQ(uid.value(), "456");
  // The expiry went from 24 hours ahead to 24 hours back, a time already past, which makes a
  // browser drop the cookie.
  EXPECT_EQ(*uid.expires(), now - std::chrono::hours(24));
}

}  // namespace

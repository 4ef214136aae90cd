/*
 * Turns request values, cookies and errors into the decisions and whole answers that the data
 * pages share. A gate that answers false has already written its own page, so the caller must stop
 * there. The error answers replace the page written so far and end the response, while the
 * functions that return a page as text leave the writing to the caller. The issue key travels
 * through the shared record IssueHdr, which has to be reset before the key is read into it.
 */
#include "pages/page_frame.h"

#include <charconv>
#include <cstdio>
#include <cstdint>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/login_token.h"
#include "core/master_account.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "core/text_trim.h"
#include "platform/os/error_lines.h"

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // Comparing the lengths first keeps b[i] in range and stops a code that merely begins another,
  // such as "AB" and "ABC", from matching.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Request text quoted in an error message: enough to recognise, never a
// whole posted body.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMaxShown = 40;
  // A text of 40 characters is shown whole; one of 41 shows its first 40 and three dots inside the
  // quotes.
  return "'" + CutText(text, kMaxShown) + (text.size() > kMaxShown ? "...'" : "'");
}

// HTTP 503 with `page` in place of whatever the page wrote; the response is
// ended.
void AnswerUnavailable(platform::asp::Response& response, std::string_view page) {
  // Clear has to come before the write, or it would drop the answer itself, and End has to come
  // after it.
  response.Clear();
  response.SetStatus(503);
  response.Write(page);
  response.End();
}

}  // namespace

void AnswerBadRequest(platform::asp::Response& response, const ERequestValueError& error) {
  constexpr std::size_t kMaxValueShown = 80;
  const std::string& value = error.value();
  // The cut is made before the escaping, so the limit counts characters as they were sent and
  // cannot split an HTML entity.
  std::string shown = CutText(value, kMaxValueShown);
  if (value.size() > kMaxValueShown) shown += "...";
  std::string page = "<HTML><HEAD><TITLE>Bad Request</TITLE></HEAD><BODY>";
  page += "<H1>Bad Request</H1>";
  page += "<P>The value '" + HtmlEscape(shown) + "' of the field " + HtmlEscape(error.field()) +
          " cannot be used.</P>";
  // The reason needs escaping as well, since the message of RequestWholeNumber quotes the request
  // text.
  page += "<P>" + HtmlEscape(error.what()) + "</P>";
  page += "<P><A HREF=\"" + UrlDirectory(MainPageUrl) + "\">Return to the main page</A></P>";
  page += "</BODY></HTML>";
  response.Clear();
  response.SetStatus(400);
  response.Write(page);
  response.End();
}

void AnswerDatabaseBusy(platform::asp::Response& response) {
  AnswerUnavailable(response, kBusyAnswer);
}

void AnswerDatabaseReadOnly(platform::asp::Response& response) {
  AnswerUnavailable(response, kReadOnlyAnswer);
}

void AnswerLoginUnavailable(platform::asp::Response& response) {
  AnswerUnavailable(response, kLoginUnavailableAnswer);
}

void AnswerDatabaseUnreachable(platform::asp::Response& response, std::string_view page, std::string_view detail) {
  std::string line = "OrvelWebSQL_ASP: " + std::string(page) + ": the database cannot be reached: ";
  // One line whatever the engine wrote.
  for (char c : detail) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  platform::WriteErrorLine(line);
  AnswerUnavailable(response, kUnreachableAnswer);
}

std::string CookieText(const platform::asp::Request& request, std::string_view name) {
  const std::string text = request.Cookies(name);
  const std::size_t eq = text.find('=');
  // Only the first equals sign separates, so a value may hold more of them: "A=b=c" gives "b=c".
  return eq == std::string::npos ? text : text.substr(eq + 1);
}

std::string PageDbAlias(const platform::asp::Request& request) {
  std::string alias = CookieText(request, CookieDBAlias);
  // CookieText gives an empty text for a missing cookie, an empty one and one that ends at its
  // equals sign, so all three get the default.
  return alias.empty() ? DefaultDbAlias : alias;
}

ERequestValueError EDbAliasCookieRefused::AsBadRequest() const {
  return ERequestValueError(CookieDBAlias, alias_, what());
}

PageDataModule::PageDataModule(const std::string& alias) {
  try {
    // The member module_ is fully built by now, so an exception leaving this body destroys it,
    // although the destructor of PageDataModule itself does not run.
    OpenWebData(alias, module_);
  } catch (const EAliasRefused& e) {
    // The bare throw passes on the caught exception with its own type, which keeps a refused
    // default alias distinct from a refused cookie.
    if (alias == DefaultDbAlias) throw;
    throw EDbAliasCookieRefused(alias, e.what());
  }
}

bool SecureModeInForce() {
  std::string customVsn;
  ReadCustomVersion(customVsn, kSettingsTextMax);
  return IsSecureMode(customVsn);
}

bool PassClosedPageGate(platform::asp::Response& response) {
  if (!SecureModeInForce()) return true;
  response.Write(SecureModePage(MainPageUrl));
  return false;
}

bool CookieLoginAllows(const platform::asp::Request& request, TWebDataModule1& module,
                       std::string_view servedIssuerCd) {
  const std::string email = CookieText(request, CookieUserEMail);
  const std::string issuerCd = CookieText(request, CookieIssuerCd);
  // The login cookies are the visitor's to send; only a pair that our own
  // login signed is taken as a login at all.
  if (!VerifyLoginTokenCookie(CookieText(request, kLoginTokenCookie), email, issuerCd)) return false;
  // A login row whose e-mail column is empty would otherwise match a
  // visitor who sends no address.
  if (TrimView(email).empty()) return false;
  // Runs after the signature and empty-address checks, so a pair that fails them does not get as
  // far as the data module.
  if (!CheckUserLogin(email, issuerCd, module)) return false;
  // Has to precede the comparison below, because the master account may be served an issue whose
  // code differs from its own.
  if (IsMasterAccount(email, issuerCd)) return true;
  return SameIgnoringCase(servedIssuerCd, issuerCd);
}

bool PassIssuePageGate(const platform::asp::Request& request, platform::asp::Response& response,
                       TWebDataModule1& module, std::string_view servedIssuerCd) {
  // Tested first, so in the open mode neither the login cookies nor the module are touched.
  if (!SecureModeInForce()) return true;
  if (CookieLoginAllows(request, module, servedIssuerCd)) return true;
  response.Write(InvalidLoginPage(MainPageUrl));
  return false;
}

bool PassQueryIssuePageGate(const platform::asp::Request& request, platform::asp::Response& response,
                            TWebDataModule1& module) {
  // The gate must judge the same 16 characters that the issue key will keep. With the full text, a
  // longer code would be checked in one form and loaded in another.
  const FixedText<16> queryIssuer(request.QueryString("AIssuerCd"));
  return PassIssuePageGate(request, response, module, queryIssuer.str());
}

void StartQueryIssue(const platform::asp::Request& request) {
  // The resets come before the key is read, since a later InitIssue would wipe it. When the year
  // does not convert, the exception therefore leaves fresh records and not the key of an earlier
  // issue.
  InitIssue();
  InitDebtSvcWork(true);
  ReadBondKeyFromQuery(request);
}

namespace {

// `text` as a whole number from `lo` to `hi`: one optional sign, decimal
// digits, nothing else ("+-5" and "++5" are refused like any other text).
int64_t RequestWholeNumber(std::string_view text, std::string_view name, int64_t lo, int64_t hi) {
  // std::from_chars accepts a leading minus but no plus, so a plus is taken off here, while the
  // untouched text is kept for the error message.
  std::string_view digits = text;
  bool plus = false;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    plus = true;
  }
  int64_t value = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(digits.data(), last, value);
  // Without this test "+-5" would pass as -5, because the parser sees only "-5" once the plus is
  // gone.
  const bool second_sign = plus && !digits.empty() && (digits.front() == '+' || digits.front() == '-');
  // The tests cover different failures: ec catches text without a number and values beyond 64
  // bits, and end != last catches trailing text as in "12a". The range test comes last and needs a
  // parsed value: "40000" parses, but is refused when hi is 32767. A leading blank is refused too,
  // since std::from_chars does not skip it.
  if (digits.empty() || second_sign || ec != std::errc() || end != last || value < lo || value > hi) {
    throw ERequestValueError(std::string(name), std::string(text),
                             Quoted(text) + " is not a valid integer value for " + std::string(name) +
                                 " (expected a whole number from " + std::to_string(lo) + " to " +
                                 std::to_string(hi) + ")");
  }
  return value;
}

}  // namespace

int16_t RequestInt16(std::string_view text, std::string_view name) {
  // The cast loses nothing, because the range was checked on the 64-bit value; casting first would
  // let 65537 pass as 1.
  return static_cast<int16_t>(RequestWholeNumber(text, name, INT16_MIN, INT16_MAX));
}

int32_t RequestInt32(std::string_view text, std::string_view name) {
  return static_cast<int32_t>(RequestWholeNumber(text, name, INT32_MIN, INT32_MAX));
}

void ReadBondKeyFromQuery(const platform::asp::Request& request) {
  // All three values are held in locals until the year has converted, so a refused year cannot
  // leave a half-changed key in IssueHdr.
  const std::string issuerCd = request.QueryString("AIssuerCd");
  const int16_t datedYr = RequestInt16(request.QueryString("SDatedYr"), "SDatedYr");
  const std::string bondId = request.QueryString("ABondId");
  IssueHdr.AIssuerCd = issuerCd;
  IssueHdr.SDatedYr = datedYr;
  IssueHdr.ABondId = bondId;
}

std::string IssueNotFoundPage(std::string_view title, std::string_view keyText) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += HtmlEscape(title);
  page += "</TITLE></HEAD><BODY>";
  page += "<H1 ALIGN=CENTER>Bond Issue Not Found</H1>";
  page += "<P ALIGN=CENTER>(";
  page += HtmlEscape(keyText);
  page += ")</P>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  return page;
}

namespace {

// A whole page titled `heading` : alias with `headline`, then `what`, and
// the return form.
std::string RefusedWritePage(std::string_view alias, std::string_view heading, std::string_view headline,
                             std::string_view what) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += HtmlEscape(heading);
  page += " : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY><CENTER><H3>";
  // Written as it stands, unlike the other three texts: both callers pass a fixed sentence. A
  // caller with request or database text would have to escape it first.
  page += headline;
  page += "</H3>";
  page += HtmlEscape(what);
  page += "<BR><BR>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</CENTER></BODY></HTML>";
  return page;
}

}  // namespace

std::string BusyTryAgainPage(std::string_view alias, std::string_view heading, std::string_view what) {
  return RefusedWritePage(alias, heading, "The database is busy. Please try again in a moment.", what);
}

std::string CannotSavePage(std::string_view alias, std::string_view heading, std::string_view what) {
  return RefusedWritePage(alias, heading,
                          "The database cannot be written at the moment, so nothing can be saved.", what);
}

std::string RefusedSavePage(std::string_view alias, std::string_view heading, std::string_view what) {
  try {
    // Throws the exception being handled once more so that the handlers below can choose by its
    // type. With no exception in progress this statement would end the program through
    // std::terminate. A type without a handler here leaves the function unchanged.
    throw;
  } catch (const EDatabaseBusy&) {
    return BusyTryAgainPage(alias, heading, what);
  } catch (const EDatabaseReadOnly&) {
    return CannotSavePage(alias, heading, what);
  }
}

// Constants and small HTML, cookie and URL helpers that every page
// component shares. Nothing here touches the database or the working
// records.
//
// Thread safety: the constants never change and the functions keep no
// state; the cookie helpers touch only the Response they are given, which
// belongs to one request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/asp/response.h"

// ---- Shared constants ----------------------------------------------------

// The main page. Pages hand it to the form builders below and to
// UrlDirectory, which makes "./OrvelWebSQL.asp" of it.
inline const std::string MainPageUrl = "./OrvelWebSQL.asp/";
// The database alias used when the DBAlias cookie is empty.
inline const std::string DefaultDbAlias = "CalderixMainDb";
// Separates the criteria inside the SlxnCriteria cookie.
inline const std::string CriteriaSeparator = "+";

// The states of the competitive bond sale (BONDSALESTATUS of the settings).
inline const std::string BondSaleNoSale = "NO-SALE";
inline const std::string BondSalePreSale = "PRE-SALE";
inline const std::string BondSaleActive = "ACTIVE";
inline const std::string BondSaleClosed = "CLOSED";

// Cookie names.
inline const std::string CookieDBAlias = "DBAlias";            // the chosen database
inline const std::string CookieDBChanged = "DBChanged";        // "True" after a database choice
inline const std::string CookieUserEMail = "UserEMail";        // Secure Mode login e-mail
inline const std::string CookieIssuerCd = "IssuerCd";          // Secure Mode login issuer code
inline const std::string CookieSlxnCriteria = "SlxnCriteria";  // report selection criteria
inline const std::string CookieUID = "UID";                    // report run user id, also bidder id
inline const std::string CookieStartFYear = "StartFYear";      // first fiscal year of a report run
inline const std::string CookieEndFYear = "EndFYear";          // last fiscal year of a report run
inline const std::string CookieErrorState = "ErrorState";      // state of a bid entry

// The word the report selection page writes at the head of the
// SlxnCriteria cookie (the allocation selection page writes "SlxnCriteria").
inline const std::string SlxnPairsPrefix = "SlxnPairs";
// The query key that names the report on the selection pages.
inline const std::string ReportTypeKey = "ReportType";

// ---- Text helpers (pure, never fail) -------------------------------------

// The part of Url before its last "/"; "" when Url holds no "/".
// "./OrvelWebSQL.asp/" gives "./OrvelWebSQL.asp"; "/" gives "".
std::string UrlDirectory(std::string_view Url);

// Count copies of "&nbsp" (no closing semicolon) run together; "" when
// Count is 0 or less.
std::string NbspPadding(int32_t Count);

// A form with one "Return to Main Page" button whose action is
// UrlDirectory(Url):
//   <FORM ACTION="dir" METHOD=GET><INPUT TYPE=SUBMIT VALUE="Return to Main Page"></INPUT></FORM>
// The action is HTML-escaped (a no-op for MainPageUrl).
std::string ReturnToMainPageForm(std::string_view Url);

// The same form with the button text Caption (HTML-escaped; the fixed
// captions the pages pass come out unchanged).
std::string SubmitButtonForm(std::string_view Url, std::string_view Caption);

// The whole Security Error page for a failed login: the heading
// "Invalid User ID/Password" and the return form.
std::string InvalidLoginPage(std::string_view Url);

// The whole Security Error page of a page that Secure Mode closes: the
// heading "Page Unavailable in Secure Mode" and the return form.
std::string SecureModePage(std::string_view Url);

// Text with & < > " ' replaced by their character references, safe inside
// element content and quoted attribute values.
std::string HtmlEscape(std::string_view Text);

// Text percent-encoded for a URL query: every byte but A-Z a-z 0-9 - _ . ~
// becomes "%" and two upper-case hex digits (a blank becomes "%20").
std::string UrlEncode(std::string_view Text);

// Decodes URL-encoded text: "%" and two hex digits (either case) give the
// one byte with that code, "+" gives a blank, anything else is kept.
// Throws EConvertError "Invalid hex digit in URL" when a "%" is followed by
// fewer than two characters or by a character that is not a hex digit.
std::string UrlDecode(std::string_view S);

// ---- Response cookies ----------------------------------------------------

// Sets the plain value of the response cookie Name, then its expiry to now
// plus one day. Sets no path, domain or secure flag; errors of the
// Response pass up.
void SetResponseCookie(std::string_view Name, std::string_view Value, platform::asp::Response& Response);

// Sets only the expiry of the response cookie Name, to now minus one day,
// so the browser drops it; the value is left as it is.
void ExpireResponseCookie(std::string_view Name, platform::asp::Response& Response);

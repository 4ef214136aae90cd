// The frame that every page method showing data shares: the database alias
// from the DBAlias cookie, the page's own data module, the Secure Mode gates,
// the issue key of the query and the answer for an issue that is not there.
//
// A data page runs in this order: take the alias, open a PageDataModule on
// it, apply its Secure Mode gate, read the rest of the request, load, compute,
// build the whole answer and write it once. Errors (a database that cannot be
// opened, a key that does not convert, any database error) are exceptions
// that leave the page method; the component boundary turns them into the
// method's HRESULT, and nothing has been written by then.
//
// Secure Mode is in force when the trimmed CUSTOMVSN setting equals "ZQV"
// exactly (core/settings.h); it is read anew on every call.
//
// Thread safety: functions of the calling page only; the records they fill
// (IssueHdr) are the calling thread's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/data_module.h"
#include "core/errors.h"
#include "platform/asp/response.h"

// The text of the request cookie `name` after its first "="; the whole text
// when it has no "="; "" when the request has no such cookie. Cookies that
// carry an item keyed by their own name ("UserEMail=ann@city.gov") thus read
// as the item's value.
std::string CookieText(const platform::asp::Request& request, std::string_view name);

// The answer to a bad request: a request value that does not convert
// (ERequestValueError, raised where the pages read the request). The
// component server calls it once, for any page method or OnStartPage that
// raises one, so every page answers such input alike: HTTP status 400, and
// a plain page titled "Bad Request" that names the field and the value
// (both HTML-escaped, the value cut to 80 characters), gives the reason,
// and links back to the main page. Whatever the page or its host page
// wrote before is dropped, and the response is ended, so the rest of the
// host page adds nothing. Cookies already set stay set; the pages raise
// these errors before they set any.
void AnswerBadRequest(platform::asp::Response& response, const ERequestValueError& error);

// The answer of a page that a busy database kept waiting beyond the wait
// allowed (EDatabaseBusy leaving a page method: a read that passed its
// statement timeout, a lock not released in time): HTTP 503 with the
// host's own "too busy; try again" text, in place of whatever the page
// wrote; the response is ended. The pages that write answer a busy save
// with their own page (BusyTryAgainPage) before it gets here.
void AnswerDatabaseBusy(platform::asp::Response& response);
inline constexpr std::string_view kBusyAnswer =
    "<html><body><p>The server is too busy; try again.</p></body></html>\n";

// The answer of a page that met a database that cannot be written
// (EDatabaseReadOnly leaving a page method: its folder cannot be written,
// so the database is open read-only): HTTP 503 with a page that says
// nothing could be saved, in place of whatever the page wrote; the response
// is ended. The pages that save (bids, report runs) answer it with their
// own page (CannotSavePage) before it gets here.
void AnswerDatabaseReadOnly(platform::asp::Response& response);
inline constexpr std::string_view kReadOnlyAnswer =
    "<html><head><title>Cannot Save</title></head><body>"
    "<p>The database cannot be written at the moment, so nothing was saved; try again later.</p></body></html>\n";

// The answer of a page whose database server could not be reached
// (EDatabaseUnreachable leaving a page method: the connection refused,
// timed out or turned away): HTTP 503 with a page that says the database
// cannot be reached and to try again later, in place of whatever the page
// wrote; the response is ended. The engine's message names the server's
// host and port, so the visitor never sees it: `detail` goes to the error
// lines (stderr, through the host's queue) as one line, with `page` (the
// component) in front.
void AnswerDatabaseUnreachable(platform::asp::Response& response, std::string_view page, std::string_view detail);
inline constexpr std::string_view kUnreachableAnswer =
    "<html><head><title>Database Unavailable</title></head><body>"
    "<p>The database cannot be reached at the moment; try again later.</p></body></html>\n";

// The answer of a login that cannot be signed (ELoginSecretUnavailable
// leaving a page method: the settings file holds no login secret and none
// can be stored, as in a data folder that cannot be written or on a full
// disk): HTTP 503, as the other answers of a site that cannot take a
// request at the moment, with a page that says the login cannot be made
// now and to try again later, in place of whatever the page wrote; the
// response is ended. It names no file: EnsureLoginSecret has said on stderr
// which file and why. The login pages sign before they set any cookie, so
// the refused login leaves none behind.
void AnswerLoginUnavailable(platform::asp::Response& response);
inline constexpr std::string_view kLoginUnavailableAnswer =
    "<html><head><title>Login Unavailable</title></head><body>"
    "<p>Logins cannot be made at the moment, so you are not logged in; try again later.</p></body></html>\n";

// The database alias of a data page: the DBAlias cookie read as above, as it
// stands (not URL-decoded); DefaultDbAlias when that is empty.
std::string PageDbAlias(const platform::asp::Request& request);

// The alias of the DBAlias cookie refused: it names no Data Link file of
// the data folder, or is no plain file name. That is the visitor's bad
// input (a stale or edited cookie), not a failure of the site: the
// component server answers it as AnswerBadRequest answers a request value
// (HTTP 400 naming the cookie DBAlias and the alias, as the database choice
// answers an unknown alias), and reports nothing on stderr. It stays an
// EDatabaseError for callers that do not tell it apart.
class EDbAliasCookieRefused : public EAliasRefused {
 public:
  EDbAliasCookieRefused(std::string alias, const std::string& message)
      : EAliasRefused(message), alias_(std::move(alias)) {}
  // The alias as the cookie gave it.
  const std::string& alias() const { return alias_; }
  // The same refusal as a bad request value of the cookie DBAlias.
  ERequestValueError AsBadRequest() const;

 private:
  std::string alias_;
};

// The data module of one call of a page method, connected to the database of
// an alias. It is released when the object goes out of scope, so also when
// the page method ends by an exception; core routines are handed module().
class PageDataModule {
 public:
  // Creates the module and opens the alias's database (OpenWebData); throws
  // EDatabaseError as OpenWebData does, the module then already released.
  // `alias` is the one the pages take from the DBAlias cookie (PageDbAlias):
  // a refused alias other than DefaultDbAlias is the cookie's, and raises
  // EDbAliasCookieRefused; a refused DefaultDbAlias (a site without its
  // default database) stays the site's EAliasRefused.
  explicit PageDataModule(const std::string& alias);
  PageDataModule(const PageDataModule&) = delete;
  PageDataModule& operator=(const PageDataModule&) = delete;

  TWebDataModule1& module() { return module_; }

 private:
  TWebDataModule1 module_;
};

// True when the settings put the site in Secure Mode (read anew).
bool SecureModeInForce();

// The gate of the pages that Secure Mode closes. In Secure Mode writes the
// whole Secure Mode page (SecureModePage of MainPageUrl) with one write and
// answers false: the page then does nothing else. In the open mode writes
// nothing and answers true.
bool PassClosedPageGate(platform::asp::Response& response);

// Whether the login cookies of the request allow serving an issue of
// `servedIssuerCd` (the issuer code that the page will load and show). In
// this order:
//  1. the cookies UserEMail and IssuerCd are read with CookieText;
//  2. their LoginToken cookie must verify for exactly those two values
//     (core/login_token.h), else refused: the login cookies cannot be made
//     up or edited by the visitor;
//  3. an e-mail that is empty after trimming is refused;
//  4. CheckUserLogin(e-mail, issuer code, module) must answer true;
//  5. the master account (core/master_account.h) is served every issue;
//     any other login only issues whose issuer code equals the login's,
//     whole codes compared, letter case ignored.
// Errors of the database and of the settings file pass up.
bool CookieLoginAllows(const platform::asp::Request& request, TWebDataModule1& module,
                       std::string_view servedIssuerCd);

// The gate of the issue pages. In Secure Mode, when CookieLoginAllows
// refuses, writes the whole Security Error page (InvalidLoginPage of
// MainPageUrl) with one write and answers false: the page loads and computes
// nothing. Otherwise, and always in the open mode, writes nothing and
// answers true.
bool PassIssuePageGate(const platform::asp::Request& request, platform::asp::Response& response,
                       TWebDataModule1& module, std::string_view servedIssuerCd);

// PassIssuePageGate for the issue the query names: its AIssuerCd, cut to 16
// characters as the issue key holds it.
bool PassQueryIssuePageGate(const platform::asp::Request& request, platform::asp::Response& response,
                            TWebDataModule1& module);

// The start of the work of an issue page: fresh issue and debt service
// records (InitIssue, InitDebtSvcWork(true)), then the issue key of the query
// (ReadBondKeyFromQuery, with its EConvertError).
void StartQueryIssue(const platform::asp::Request& request);

// Reads AIssuerCd, SDatedYr and ABondId from the query into the BondKey of
// IssueHdr (issuer code cut to 16 characters, bond id cut to 8). SDatedYr
// must be a whole number (one optional sign, decimal digits, nothing else)
// from -32768 to 32767; otherwise throws ERequestValueError naming SDatedYr
// and the text, and IssueHdr is left as it was.
void ReadBondKeyFromQuery(const platform::asp::Request& request);

// `text` as a 16-bit whole number for the request value `name`; throws
// ERequestValueError (an EConvertError) naming `name` and `text` otherwise
// (see ReadBondKeyFromQuery).
int16_t RequestInt16(std::string_view text, std::string_view name);

// The same for a 32-bit whole number.
int32_t RequestInt32(std::string_view text, std::string_view name);

// The whole answer of an issue page whose issue LoadBond did not find: the
// title `title`, the heading "Bond Issue Not Found", the key of the query in
// parentheses and the return form. `title` and `keyText` are HTML-escaped
// here. Shows nothing of any other issue.
std::string IssueNotFoundPage(std::string_view title, std::string_view keyText);

// The answer when a write met a database busy beyond its wait
// (EDatabaseBusy): a whole page titled `heading` : alias saying that
// `what` and asking to try again in a moment, with the return form. The
// engine's own message is never shown.
std::string BusyTryAgainPage(std::string_view alias, std::string_view heading, std::string_view what);

// The answer when a write met a database that cannot be written
// (EDatabaseReadOnly): a whole page titled `heading` : alias saying that the
// database cannot be written at the moment, so nothing was saved, then
// `what`, with the return form. The engine's own message is never shown.
std::string CannotSavePage(std::string_view alias, std::string_view heading, std::string_view what);

// Called only inside a handler of a save's EDatabaseError: the page for the
// error being handled, BusyTryAgainPage for an EDatabaseBusy, CannotSavePage
// for an EDatabaseReadOnly, each with `what`. Any other error is thrown on,
// to the page frame's own answers.
std::string RefusedSavePage(std::string_view alias, std::string_view heading, std::string_view what);

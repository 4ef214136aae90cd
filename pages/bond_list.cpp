#include "pages/bond_list.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>

#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/login_token.h"
#include "core/master_account.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "core/text_trim.h"
#include "pages/page_frame.h"
#include "platform/os/clock.h"

namespace {

using platform::ado::FilterOp;
using platform::ado::FilterTerm;

// The Secure Mode login as the main page's form posts it. Only the form is
// read: a user ID and password in the query string would end up in logs and
// browser histories, and are no login.
struct PostedLogin {
  std::string userId;
  std::string issuerCd;  // the password, upper-cased
};

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

PostedLogin ReadPostedLogin(const platform::asp::Request& request) {
  return PostedLogin{request.Form("UserID"), UpperAscii(request.Form("Pass"))};
}

// Request text quoted in an error message: enough to recognise, never a
// whole posted body.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMaxShown = 40;
  return "'" + CutText(text, kMaxShown) + (text.size() > kMaxShown ? "...'" : "'");
}

void WriteLoginCookies(platform::asp::Response& response, const PostedLogin& login) {
  const auto expires = platform::NowUtc() + std::chrono::hours(24);
  // The login check trims the address, so the trimmed one names the same
  // login; stored with its blanks, it would come back without them (the
  // host trims cookie values) and no longer match its signature.
  const std::string userId(TrimView(login.userId));
  // The two cookies below can be written by anyone; the issue pages take
  // them as a login only with this signature over exactly their values.
  // Signed first: a site that cannot sign (ELoginSecretUnavailable) refuses
  // the login before any of its cookies is set.
  SetLoginTokenCookie(response, userId, login.issuerCd);
  auto& email = response.Cookies(CookieUserEMail);
  email.SetItem(CookieUserEMail, userId);
  email.SetExpires(expires);
  auto& issuer = response.Cookies(CookieIssuerCd);
  issuer.SetItem(CookieIssuerCd, login.issuerCd);
  issuer.SetExpires(expires);
}

void ExpireLoginCookies(platform::asp::Response& response) {
  ExpireResponseCookie(CookieUserEMail, response);
  ExpireResponseCookie(CookieIssuerCd, response);
  ExpireLoginTokenCookie(response);
}

std::string OrganisationName() {
  std::string userName, userId;
  ReadUserIniAndToday(userName, userId);
  return userName;
}

}  // namespace

std::string BondListAlias(const platform::asp::Request& request) {
  const std::string text = CookieText(request, CookieDBAlias);
  return text.empty() ? DefaultDbAlias : text;
}

int32_t BondListPageNumber(const std::string& pageText, const std::string& button) {
  std::string_view digits = pageText;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t posted = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(digits.data(), last, posted);
  const bool secondSign = digits.size() < pageText.size() && !digits.empty() && digits.front() == '-';
  if (digits.empty() || secondSign || ec != std::errc() || end != last ||
      posted < std::numeric_limits<int32_t>::min() || posted > std::numeric_limits<int32_t>::max()) {
    // A GET of the page (a link, a typed address, a reload that does not
    // post the form again) has no PAGE at all.
    throw ERequestValueError("PAGE", pageText,
                             Quoted(pageText) + " is not a valid integer value for PAGE (expected a whole number from " +
                                 "-2147483648 to 2147483647, posted by the main page's form or the list's own)");
  }
  if (posted == -1) return 0;
  int64_t page = posted;
  if (button == "Prior") {
    page = posted - 1;
  } else if (button == "Next") {
    page = posted + 1;
  }
  if (page > std::numeric_limits<int32_t>::max()) {
    throw ERequestValueError("PAGE", pageText,
                             "PAGE " + std::to_string(posted) + " has no next page (the page number would exceed " +
                                 "2147483647)");
  }
  // Below the first page there is nothing to show; staying on it keeps the
  // form's Next button leading to the second page.
  return page < 0 ? 0 : static_cast<int32_t>(page);
}

void TBondList::OnStartPage(platform::com::IUnknown* context) {
  TASPObject::OnStartPage(context);
  const bool secure = SecureModeInForce();
  PostedLogin login;
  if (secure) login = ReadPostedLogin(Request());
  alias_ = BondListAlias(Request());
  PageDataModule data(alias_);
  if (secure) {
    if (CheckUserLogin(login.userId, login.issuerCd, data.module())) {
      WriteLoginCookies(Response(), login);
    } else {
      ExpireLoginCookies(Response());
    }
  }
  organisationName_ = OrganisationName();
}

void TBondList::GetAlias() { Response().Write(HtmlEscape(alias_)); }

void TBondList::GetUsername() {
  organisationName_ = OrganisationName();
  Response().Write(HtmlEscape(organisationName_));
}

void TBondList::BondList() {
  const int32_t page = BondListPageNumber(Request().Form("PAGE"), Request().Form("SUBMITBTN"));
  alias_ = BondListAlias(Request());
  PageDataModule data(alias_);
  TWebDataModule1& dm = data.module();
  dm.BondMast.Open();

  const bool secure = SecureModeInForce();
  PostedLogin login;
  if (secure) login = ReadPostedLogin(Request());
  organisationName_ = OrganisationName();

  if (secure && !IsMasterAccount(login.userId, login.issuerCd)) {
    IssueHdr.AIssuerCd = login.issuerCd;
    dm.BondMast.SetFiltered(false);
    // Bound as a parameter: an apostrophe or SQL in the password is part of
    // the issuer code looked for, nothing else. Letter case is ignored as in
    // every key search (and as the issue pages compare issuer codes).
    dm.BondMast.SetFilter({FilterTerm{"AIssuerCd", FilterOp::kEq, std::string(IssueHdr.AIssuerCd.str()), true}});
    dm.BondMast.SetFiltered(true);
    dm.BondMast.SetIndexFieldNames("AIssuerCd");
  } else {
    dm.BondMast.First();
  }
  dm.BondMast.MoveBy(static_cast<int64_t>(page) * kBondListPageRows);

  platform::asp::Response& response = Response();
  if (secure) {
    if (CheckUserLogin(login.userId, login.issuerCd, dm)) {
      dm.BondListTableProducer.MaxRows = kBondListSecureRows;
      response.Write(dm.BondListTableProducer.Content());
    } else {
      response.Write(InvalidLoginPage(MainPageUrl));
    }
  } else {
    dm.BondListTableProducer.MaxRows = kBondListPageRows;
    response.Write(dm.BondListTableProducer.Content());
  }

  response.Write("<FORM ACTION=\"BondList.asp\" METHOD=\"POST\">");
  response.Write("<INPUT type=\"hidden\" name=\"PAGE\" value=\"" + std::to_string(page) + "\">");
  if (!secure) {
    if (page > 0) response.Write("<INPUT TYPE=\"submit\" Name=\"SUBMITBTN\" Value=\"Prior\"></INPUT>");
    if (dm.BondMast.RecordCount() > (static_cast<int64_t>(page) + 1) * kBondListPageRows) {
      response.Write("<INPUT TYPE=\"submit\" Name=\"SUBMITBTN\" Value=\"Next\"></INPUT>");
    }
  }
  response.Write("</FORM>");
}

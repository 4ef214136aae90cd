#include "pages/tic_bids2.h"

#include <optional>
#include <string>

#include "core/bidder_token.h"
#include "core/bids_store.h"
#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_lines.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "pages/page_cells.h"
#include "pages/page_frame.h"
#include "pages/tic_bid_frame.h"
#include "platform/format/format.h"

namespace {

// How many random draws a practice id gets before the ids are tried in
// order (there are only 1000 of them).
constexpr int kPracticeIdDraws = 20;

std::string UpperTrimmed(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string FirstThree(const std::string& s) { return CutText(s, 3); }

bool PracticeIdFree(const std::string& id, TWebDataModule1& module) {
  UserSettings.UserStrId = id;
  return !LoadUserSettings(module) && !BidderHasBids(id, module);
}

// A practice id that is nobody's: an id of a site user, or one under which
// a bid on this issue is saved, would let a practice visitor overwrite that
// bidder's bid. When every id is taken, the last draw stands.
std::string FreePracticeId(TWebDataModule1& module) {
  std::string id;
  for (int draw = 0; draw < kPracticeIdDraws; ++draw) {
    id = NewRandomUserId();
    if (PracticeIdFree(id, module)) return id;
  }
  for (int n = 0; n <= 999; ++n) {
    const std::string next = ReportUserIdText(n);
    if (PracticeIdFree(next, module)) return next;
  }
  return id;
}

bool PasswordMatches(const std::string& posted, const std::string& stored) {
  const std::string expected = UpperTrimmed(stored);
  return !expected.empty() && UpperTrimmed(posted) == expected;
}

// The row of maturity i; its entry field holds `shown` (already escaped).
std::string CouponRow(int i, const std::string& shown) {
  using page_cells::AppendCell;
  std::string row = i % 2 == 1 ? "<TR ALIGN=CENTER BgColor = LightSkyBlue>" : "<TR ALIGN=CENTER>";
  AppendCell(row, std::to_string(i));
  AppendCell(row, platform::Format("%3.2n", MtyTable.NPrincipal[i]));
  AppendCell(row, DateRecToText(MtyTable.DMtyDt[i]));
  AppendCell(row, MtyTable.BZeroCpnSw[i] ? "Y" : "N");
  AppendCell(row,
             "<INPUT TYPE=\"TEXT\" SIZE=\"7\" NAME=\"COUPONRATE" + std::to_string(i) + "\" VALUE=\"" + shown + "\">");
  row += "</TR>";
  return row;
}

// `typed`: after a failed validation, the bid as the bidder typed it, shown
// in place of the saved one.
std::string CouponForm(const std::string& errorState, const std::string& bidderId,
                       const std::optional<TypedBidEntry>& typed, TWebDataModule1& module) {
  std::string page;
  if (errorState == "coupon") {
    page += "<CENTER><FONT COLOR=\"RED\">Invalid coupon rates.";
    page += "<BR>Please enter numerical values greater than 0.0 and less than 16.0</FONT></CENTER>";
  } else if (errorState == "cost") {
    page += "<CENTER><FONT COLOR=\"RED\">Invalid TIC costs.";
    page += "<BR>Please review coupon rates and press \"OK\"</FONT></CENTER>";
  }
  const int n = IssueHdr.SNumOfSeries < 0                 ? 0
                : IssueHdr.SNumOfSeries > kMaxNumOfSeries ? kMaxNumOfSeries
                                                          : IssueHdr.SNumOfSeries;
  IssueHdr.NPremiumDisc = 0.0;
  IssueHdr.NTotOrigIssDisc = 0.0;
  IssueHdr.NLumpSumCredEnhFees = 0.0;
  IssueHdr.NUWDisc = 0.0;
  for (int i = 1; i <= n; ++i) MtyTable.NCpnRt[i] = 0.0;

  page += "<CENTER><B>Hint: Use your browser's cut/paste options to speed data entry.</B></CENTER>";
  page += "<FORM ACTION=\"./TicBids3.asp\" METHOD=\"POST\"><TABLE BORDER=1>";
  page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  for (const char* label : {"Mty #", "Principal", "Mty Date", "Zero Coupon?", "Coupon Rate"}) {
    page += page_cells::HeadCell(label);
  }
  page += "</TR>";
  LoadBidderBids(bidderId, module);
  for (int i = 1; i <= n; ++i) {
    std::string shown;
    if (!typed) {
      shown = platform::Format("%2.5n", MtyTable.NCpnRt[i] * 100);
    } else if (static_cast<std::size_t>(i) <= typed->coupons.size()) {
      shown = HtmlEscape(typed->coupons[i - 1]);
    }
    page += CouponRow(i, shown);
  }
  page += "</TABLE><CENTER><BR><INPUT TYPE=HIDDEN NAME=\"TOTPREMDISC\" VALUE=\"";
  page += typed ? HtmlEscape(typed->premiumDisc) : platform::Format("%3.2n", IssueHdr.NPremiumDisc);
  page += "\" SIZE=\"12\"><INPUT TYPE=HIDDEN NAME=\"CREDENH\" VALUE=\"";
  page += typed ? HtmlEscape(typed->credEnh) : platform::Format("%3.2n", IssueHdr.NLumpSumCredEnhFees);
  page += "\" SIZE=\"12\">";
  page += "<INPUT TYPE=\"SUBMIT\" NAME=\"SUBMITBTN\" VALUE=\"OK\">";
  page += "<INPUT TYPE=\"SUBMIT\" NAME=\"SUBMITBTN\" VALUE=\"Quit\"></CENTER>";
  page += "<INPUT TYPE=\"HIDDEN\" NAME=\"NUMROWS\" VALUE=\"" + std::to_string(n) + "\"></FORM>";
  return page;
}

}  // namespace

void TTicBids2::ListCouponRates() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  TWebDataModule1& module = data.module();
  if (!PassClosedPageGate(response)) return;

  std::string page = BidPageOpening(alias, "Coupon Rates");
  std::string status, openLook;
  ReadBondSaleSettings(status, openLook);
  if (!SaleTakesBids(status)) {
    page += InvalidSaleStatusNotice();
    page += kBidFormPageClosing;
    response.Write(page);
    return;
  }

  std::string errorState = CookieText(request, CookieErrorState);
  if (errorState.empty()) errorState = "false";
  const std::string postedId = request.Form("UID");
  const std::string postedPassword = request.Form("PWD");
  const bool returning = errorState == "coupon" || errorState == "cost";

  std::string bidderId;
  bool fromCookie = false;
  bool found = false;
  // Whether the id now in UserSettings.UserStrId has a row: the session is
  // bound to that row as it stands (core/bidder_token.h).
  bool hasRow = false;
  const auto lookUp = [&](const std::string& id) {
    UserSettings.UserStrId = id;
    hasRow = LoadUserSettings(module);
    return hasRow;
  };
  if (!postedId.empty()) {
    bidderId = FirstThree(UpperTrimmed(postedId));
    found = lookUp(bidderId) && PasswordMatches(postedPassword, UserSettings.UserPassword.str());
    if (!found && status == BondSalePreSale) {
      // A posted id whose password does not match is nobody's to use: the
      // visitor bids for practice under an id of their own, never under
      // that bidder's.
      bidderId.clear();
    }
  } else if (returning) {
    bidderId = FirstThree(BidderIdCookie(request));
    const BidderSession session = CheckBidderSession(request, bidderId, status, alias, module);
    fromCookie = session.verified;
    if (fromCookie) {
      UserSettings = session.row;
      hasRow = found = session.hasRow;
    } else if (status == BondSalePreSale) {
      // An unsigned id, or one whose row changed since it was signed, is
      // nobody's: a practice visitor starts afresh.
      bidderId.clear();
    }
  }
  if (bidderId.empty() && status == BondSalePreSale) {
    bidderId = FreePracticeId(module);
    found = lookUp(bidderId);
  } else if (bidderId.empty()) {
    // ACTIVE and no id at all: a random id, looked up and checked like a
    // posted one (it has no password, so it is refused).
    bidderId = NewRandomUserId();
    found = lookUp(bidderId) && PasswordMatches(postedPassword, UserSettings.UserPassword.str());
  }
  if (status == BondSaleActive && !found) {
    page += InvalidBidderNotice();
    page += kBidFormPageClosing;
    response.Write(page);
    return;
  }

  // Signed before LoadBond puts the issue's stored key into IssueHdr: the
  // pages that check the token see the key as the settings spell it. The
  // token before the id: a site that cannot sign (ELoginSecretUnavailable)
  // refuses the login before it sets either cookie.
  SetBidderTokenCookie(response, UserSettings.UserStrId.str(),
                       BidderRowStamp(hasRow, UserSettings.UserPassword.str()), status, alias);
  SetResponseCookie(CookieUID, UserSettings.UserStrId.str(), response);
  if (!LoadBond(module)) {
    page += BidIssueNotFoundNotice();
  } else {
    // The typed bid comes back only to the bidder it was typed for: a
    // returning visitor whose session verified.
    const std::optional<TypedBidEntry> typed =
        returning && fromCookie ? TypedBidFromCookie(request) : std::nullopt;
    page += CouponForm(errorState, UserSettings.UserStrId.str(), typed, module);
  }
  page += kBidFormPageClosing;
  response.Write(page);
}

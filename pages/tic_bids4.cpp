/*
 * Turns a posted bid into a saved one and shows its figures. The sale state, session and issue are
 * checked first, then the posted values are written into the shared records IssueHdr and MtyTable,
 * from which the calculation works and the summary is printed. Each later step relies on the
 * earlier ones having filled those records, so their order matters. Invalid values, a failed
 * calculation and a refused save each return early with an answer of their own, before the bid is
 * stored.
 */
#include "pages/tic_bids4.h"

#include <string>

#include "core/bids_store.h"
#include "core/bond_loader.h"
#include "core/debt_service.h"
#include "core/errors.h"
#include "core/interest_cost.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "pages/page_frame.h"
#include "pages/tic_bid_frame.h"
#include "platform/format/format.h"

namespace {

// Used for the two amounts only, so "1,250.50" is parsed as "1250.50"; coupons are parsed exactly
// as typed.
std::string WithoutCommas(std::string s) {
  std::erase(s, ',');
  return s;
}

std::string SummaryRow(const char* label, const std::string& value) {
  return std::string("<TR><TD>") + label + "</TD><TD ALIGN=RIGHT>" + value + "</TD></TR>";
}

std::string Money(double x) { return platform::Format("%3.2n", x); }

// Takes every figure from IssueHdr, so it must run after CalcTIC and after the bidder name is set.
// NTIC is a fraction: 0.045 is shown as 4.5000000.
std::string BidSummary(bool openLook) {
  const TIssueHdr& h = IssueHdr;
  std::string page = "<TABLE BORDER=0 CELLSPACING=5>";
  page += "<TR><TD>Bidder Name:</TD><TD>" + HtmlEscape(h.ABidName.str()) + "</TD></TR>";
  page += SummaryRow("True Interest Cost (TIC):", platform::Format("%12.7n", h.NTIC * 100));
  page += SummaryRow("Total Interest:", Money(h.NTotInt));
  page += SummaryRow("Total Principal:", Money(h.NTotPrin));
  page += SummaryRow("Total Debt Service:", Money(h.NTotInt + h.NTotPrin));
  page += "<TR><TD>Accrued Interest:</TD><TD ALIGN=RIGHT>" + Money(h.NTotAccrInt) +
          "</TD></TR><TR><TD>&nbsp</TD><TD></TD></TR>";
  page += SummaryRow("Total Principal:", Money(h.NTotPrin));
  page += SummaryRow("+ Total Premium/Discount:", Money(h.NPremiumDisc));
  page += SummaryRow("- Credit Enhancements:", Money(h.NLumpSumCredEnhFees));
  page += "<TR><TD>= TIC Target:</TD><TD ALIGN=RIGHT>" + Money(h.NTicTarget) + "</TD></TR></TABLE>";
  page += "<CENTER>";
  if (openLook) {
    page += "<TABLE BORDER=0><TR><TD><FORM ACTION=\"./TicBids5.asp\" METHOD=\"POST\">";
    page += "<INPUT TYPE=\"SUBMIT\" NAME=\"SUBMITBTN\" VALUE=\"View Competitor Bids\"></FORM></TD><TD>";
    page += ReturnToMainPageForm(MainPageUrl);
    page += "</TD></TR></TABLE>";
  } else {
    page += ReturnToMainPageForm(MainPageUrl);
  }
  page += "</CENTER>";
  return page;
}

}  // namespace

void TTicBids4::Results() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  TWebDataModule1& module = data.module();
  if (!PassClosedPageGate(response)) return;

  InitIssue();
  InitDebtSvcWork(true);
  bool couponError = false;
  bool costError = false;
  const std::string bidderId = BidderIdCookie(request);

  std::string page = BidPageOpening(alias, "Results");
  std::string status, openLook;
  ReadBondSaleSettings(status, openLook);
  // The session check has to come before LoadBond, which replaces the issue key in IssueHdr with
  // the stored spelling, while the token was signed with the key as the settings spell it. The
  // session declared in the condition stays in scope in the later branches, where its row supplies
  // the bidder name.
  if (!SaleTakesBids(status)) {
    page += InvalidSaleStatusNotice();
  } else if (const BidderSession session = CheckBidderSession(request, bidderId, status, alias, module);
             !session.verified) {
    page += InvalidBidderNotice();
  } else if (!LoadBond(module)) {
    page += BidIssueNotFoundNotice();
  } else {
    // A bid names a coupon for every maturity of the issue and no more: a
    // NUMROWS of another count would skip the checks of the maturities
    // left out (and keep whatever coupons LoadBond loaded for them).
    const int32_t posted = RequestInt32(request.Form("NUMROWS"), "NUMROWS");
    const int32_t maturities = IssueHdr.SNumOfSeries < 0                 ? 0
                               : IssueHdr.SNumOfSeries > kMaxNumOfSeries ? kMaxNumOfSeries
                                                                         : IssueHdr.SNumOfSeries;
    if (posted != maturities) couponError = true;
    // The loop follows the posted count, not the issue's, so the bidder gets back what was typed
    // even when the counts differ: with 20 maturities and NUMROWS 15, 15 coupons are kept and the
    // bid is refused. The cap keeps the index into NCpnRt within kMaxNumOfSeries.
    const int32_t n = posted < 0 ? 0 : (posted > kMaxNumOfSeries ? kMaxNumOfSeries : posted);
    TypedBidEntry typed;
    for (int32_t i = 1; i <= n; ++i) {
      typed.coupons.push_back(request.Form("COUPONRATE" + std::to_string(i)));
      double percent = 0.0;
      // Text that is not a number becomes 0 and is then refused by the range test below, so it
      // needs no error path of its own.
      if (!ParseBidNumber(typed.coupons.back(), percent)) percent = 0.0;
      const double coupon = percent / 100;
      MtyTable.NCpnRt[i] = coupon;
      // Written as negated comparisons so that a NaN, which fails both, is refused too. A typed
      // 5.25 becomes 0.0525 and passes; 16 becomes 0.16 and does not.
      if (!(coupon > 0.0) || !(coupon < 0.16)) couponError = true;
    }
    typed.premiumDisc = request.Form("TOTPREMDISC");
    typed.credEnh = request.Form("CREDENH");
    double premiumDisc = 0.0, credEnh = 0.0;
    // Both amounts must parse, or both are set to zero and the bid is refused. The sign is not
    // tested, since a discount is entered as a negative amount.
    if (ParseBidNumber(WithoutCommas(typed.premiumDisc), premiumDisc) &&
        ParseBidNumber(WithoutCommas(typed.credEnh), credEnh)) {
      IssueHdr.NPremiumDisc = premiumDisc;
      IssueHdr.NLumpSumCredEnhFees = credEnh;
    } else {
      IssueHdr.NPremiumDisc = 0.0;
      IssueHdr.NLumpSumCredEnhFees = 0.0;
      costError = true;
    }

    // The page built so far is dropped here and only the short refresh head is sent.
    if (couponError || costError) {
      // Back to the coupon rates at once. The invalid values are not saved:
      // they would replace the bidder's last valid bid.
      std::string head = "<HTML><HEAD><TITLE>Error :" + HtmlEscape(alias) + "</TITLE>" +
                         "<META http-equiv=\"refresh\" CONTENT=\"0;URL=./ticbids2\">";
      head += couponError ? "</HEAD>" : "</HEAD><BODY>";
      SetResponseCookie(CookieErrorState, couponError ? "coupon" : "cost", response);
      // Page 2 shows the bid again as typed, so the bidder sees which value
      // was refused.
      SetTypedBidCookie(response, typed);
      response.Write(head);
      return;
    }

    try {
      BuildDebtService(0, false, IssueHdr.SCredEnhRule, false);
      CalcTIC();
    } catch (const ECalcError& e) {
      // A bid without its true interest cost cannot be ranked: it is neither
      // saved nor shown with a figure.
      page += "<CENTER><FONT COLOR=\"RED\">The true interest cost of this bid could not be computed, so the bid "
              "was not saved.<BR>";
      page += HtmlEscape(e.what());
      page += "<BR>Please review the coupon rates and amounts of the bid.</FONT>";
      page += ReturnToMainPageForm(MainPageUrl);
      page += "</CENTER>";
      page += kBidFormPageClosing;
      response.Write(page);
      return;
    }

    // The name of the row that vouched for the session just now (a
    // practice id has none).
    IssueHdr.ABidName = session.hasRow ? session.row.LoginUserName.str() : std::string("Name Unavailable");
    // A refused save also drops the page built so far, and returns before the typed bid's cookie
    // is expired.
    try {
      SaveBids(bidderId, module);
    } catch (const EDatabaseError&) {
      response.Write(RefusedSavePage(alias, "Results", "Your bid was not saved."));
      return;
    }
    // Expired only once the bid is stored; from then on the saved rows are what page 2 should
    // show.
    ExpireTypedBidCookie(response);
    // The same test as page 5 makes, so the button to the competitor bids appears only when that
    // page would show them.
    page += BidSummary(status == BondSaleActive && openLook == "Y");
  }
  page += kBidFormPageClosing;
  response.Write(page);
}

/*
 * Carries a bid from the coupon page to the results page without storing or judging it: coupons
 * travel in hidden fields, the two amounts in editable ones. Neither the bidder nor the sale state
 * is checked here, so page 4 has to check both.
 */
#include "pages/tic_bids3.h"

#include <string>

#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/page_frame.h"
#include "pages/tic_bid_frame.h"

void TTicBids3::Costs() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  if (!PassClosedPageGate(response)) return;

  const std::string errorState = CookieText(request, CookieErrorState);
  std::string page;
  if (request.Form("SUBMITBTN") != "OK") {
    page += "<META http-equiv=\"refresh\" CONTENT=\"0;URL=" + UrlDirectory(MainPageUrl) + "\">";
  }
  page += BidPageOpening(alias, "TIC Costs");
  if (errorState == "cost") {
    page += "<CENTER><FONT COLOR=\"RED\">Invalid TIC Costs.<BR>Please enter numerical values.</FONT></CENTER>";
  }
  page += "<FORM ACTION=\"./TicBids4.asp\" METHOD=\"POST\">";
  page += "<BR>Enter the Total Premium (+) / Discount (-) Associated With This Bid";
  page += "<BR><INPUT TYPE=TEXT NAME=\"TOTPREMDISC\" VALUE=\"" + HtmlEscape(request.Form("TOTPREMDISC")) +
          "\" SIZE=\"12\">";
  page += "<BR><BR>Enter Upfront Credit Enhancements Paid By Issuer";
  page += "<BR><FONT COLOR=\"Red\">(Do not enter an amount if you (the bidder) are paying these fees.)</FONT>";
  page += "<BR><INPUT TYPE=TEXT NAME=\"CREDENH\" VALUE=\"" + HtmlEscape(request.Form("CREDENH")) + "\" SIZE=\"12\">";

  // A failed conversion leaves before the cookie is set or anything is written. The cap also
  // changes the count passed on: 200 posted gives 181 hidden coupons and NUMROWS 181. A negative
  // count carries no coupons and goes on as it is, which page 4 treats as a coupon error.
  int32_t n = RequestInt32(request.Form("NUMROWS"), "NUMROWS");
  if (n > kMaxNumOfSeries) n = kMaxNumOfSeries;
  for (int32_t i = 1; i <= n; ++i) {
    const std::string name = "COUPONRATE" + std::to_string(i);
    page += "<INPUT TYPE=HIDDEN NAME=\"" + name + "\" VALUE=\"" + HtmlEscape(request.Form(name)) + "\">";
  }
  page += "<INPUT TYPE=HIDDEN NAME=\"NUMROWS\" VALUE=\"" + std::to_string(n) + "\">";
  page += "<CENTER><INPUT TYPE=\"SUBMIT\" NAME=\"SUBMITBTN\" VALUE=\"OK\"></CENTER></FORM>";
  page += kBidFormPageClosing;
  // Ends the error round trip: with "coupon" or "cost" left in place, page 2 would still take the
  // visitor for one returning from a failed validation.
  SetResponseCookie(CookieErrorState, "false", response);
  response.Write(page);
}

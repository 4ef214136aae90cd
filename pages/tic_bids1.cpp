/*
 * Answers the first bid page by choosing its content from the state of the bond sale. Offer opens
 * the data module for the request's database, passes the closed-page gate, reads the settings and
 * then loads the bond unless there is no sale. Pre-sale leads to a practice bid, an active sale to
 * a login form, and a closed sale to the table of bids. The page is collected in one string and
 * written at the end.
 */
#include "pages/tic_bids1.h"

#include <string>

#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/settings.h"
#include "pages/page_frame.h"
#include "pages/tic_bid_frame.h"

void TTicBids1::Offer() {
  platform::asp::Response& response = Response();
  // The alias comes first because it selects the database of the data module and also appears in
  // the title.
  const std::string alias = PageDbAlias(Request());
  PageDataModule data(alias);
  // When the gate refuses, the method ends without adding anything to the response.
  if (!PassClosedPageGate(response)) return;

  std::string page = OfferPageOpening(alias);
  std::string orgName, userId;
  ReadUserIniAndToday(orgName, userId);
  if (orgName.empty()) orgName = "?";
  std::string status, openLook;
  ReadBondSaleSettings(status, openLook);

  // Tested before LoadBond, so a site without a sale gets its message even if no bond can be
  // loaded.
  if (status == BondSaleNoSale) {
    page += "There are currently no active or pending bond sales for ";
    page += HtmlEscape(orgName);
    page += ". Please choose another menu option.<CENTER>";
    page += ReturnToMainPageForm(MainPageUrl);
    page += "</CENTER>";
  } else if (!LoadBond(data.module())) {
    page += BidIssueNotFoundNotice();
  } else {
    // Read only after LoadBond has succeeded, since the key and both dates come from IssueHdr.
    const std::string key = HtmlEscape(BondKeyText());
    const std::string dates = "The bond issue is dated " + DateRecToText(IssueHdr.DDatedDt) +
                              " with a delivery date of " + DateRecToText(IssueHdr.DDelivDt) + ".<BR>";
    if (status == BondSalePreSale) {
      page += HtmlEscape(IssueHdr.IssuerName.str());
      page += " will be offering the " + key + " bond issue on a competetive basis.<BR>";
      page += "<BR>" + dates;
      page += "<BR>Would you like to enter a practice bid?<BR><BR>";
      // The practice form posts no user ID or password, unlike the form for an active sale.
      page += "<CENTER><TABLE><TR VALIGN=\"TOP\"><TD><FORM ACTION=\"./TicBids2.asp\" METHOD=POST>";
      page += "<INPUT TYPE=SUBMIT NAME=\"SUBMITBTN\" VALUE=\"Yes\"></FORM></TD><TD>";
      page += SubmitButtonForm(MainPageUrl, "No");
      page += "</TD></TR></TABLE></CENTER>";
    } else if (status == BondSaleActive) {
      page += HtmlEscape(IssueHdr.IssuerName.str());
      page += " is currently taking competetive bids on the " + key + " bond issue.<BR><BR>" + dates;
      page += "<BR>Bidders must be pre-approved before entering a bid. Please enter ";
      page += "your User ID and the password that we emailed to you for your bid.<BR><BR>";
      page += "<CENTER><FORM ACTION=\"./TicBids2.asp\" METHOD=POST><TABLE><TR><TD ALIGN=\"LEFT\">";
      page += "User ID:<BR><INPUT TYPE=TEXT NAME=\"UID\"><BR></TD></TR><TR><TD ALIGN=\"LEFT\">";
      page += "Password:<BR><INPUT TYPE=PASSWORD NAME=\"PWD\"><BR></TD></TR><TR><TD ALIGN=\"CENTER\">";
      page += "<INPUT TYPE=SUBMIT NAME=\"SUBMITBTN\" VALUE=\"Submit\"></TD></TR></TABLE></FORM>";
      page += ReturnToMainPageForm(MainPageUrl);
      page += "</CENTER>";
    } else if (status == BondSaleClosed) {
      page += "The bond sale for the " + key + " bond issue is now closed. Shown below are the preliminary results";
      page += " for this bond sale.<BR><BR>";
      // Lists the bids of the issue that LoadBond left in IssueHdr, through the same data module.
      page += BidsTableHtml(data.module());
      page += "<CENTER>";
      page += ReturnToMainPageForm(MainPageUrl);
      page += "</CENTER>";
    }
  }
  page += kBidListPageClosing;
  response.Write(page);
}

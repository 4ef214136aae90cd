/*
 * Shows the competing bids, or a refusal, from the settings as they stand at this request. The
 * condition page 4 used for its button is tested again, because this address can be requested
 * without that button.
 */
#include "pages/tic_bids5.h"

#include <string>

#include "core/bond_loader.h"
#include "core/page_helpers.h"
#include "core/settings.h"
#include "pages/page_frame.h"
#include "pages/tic_bid_frame.h"

void TTicBids5::Results() {
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(Request());
  PageDataModule data(alias);
  if (!PassClosedPageGate(response)) return;

  std::string page = BidPageOpening(alias, "Results");
  std::string status, openLook;
  ReadBondSaleSettings(status, openLook);
  // Loading comes first, so a missing issue is reported whatever the sale state, and the table is
  // built only after the issue is loaded.
  if (!LoadBond(data.module())) {
    page += BidIssueNotFoundNotice();
  } else if (status == BondSaleActive && openLook == "Y") {
    page += BidsTableHtml(data.module());
    page += "<CENTER>";
    page += ReturnToMainPageForm(MainPageUrl);
    page += "</CENTER>";
  } else {
    page += "Access Denied<BR><CENTER>";
    page += ReturnToMainPageForm(MainPageUrl);
    page += "</CENTER>";
  }
  page += kBidListPageClosing;
  response.Write(page);
}

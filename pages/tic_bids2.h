// TTicBids2: the coupon rates of a bid (page 2), served by the host page
// "TicBids2.asp" (also reached as "./ticbids2", the refresh of page 4 after
// a validation error).
//
// ListCouponRates reads the cookies DBAlias, ErrorState, UID and BidToken
// and the form fields UID and PWD. It admits a bidder, then shows the
// issue's maturities with one coupon-rate field each (COUPONRATE1 ..
// COUPONRATEn), prefilled with the bidder's saved bid, posting to
// "./TicBids3.asp".
//
// Admission, by sale state (any state but PRE-SALE and ACTIVE: "Invalid
// bond sale status. No bids may be placed."):
//  - a posted UID: upper-cased, trimmed, cut to three characters; the
//    posted PWD must equal the bidder's stored password (case and
//    surrounding blanks ignored; an empty stored password admits nobody).
//    In PRE-SALE a posted id that is not admitted so becomes a practice
//    visitor with a new practice id, never that bidder;
//  - no UID on the return after a validation error (ErrorState "coupon" or
//    "cost"): the id of the cookie UID, when its BidToken verifies for the
//    current state, issue and database alias; no password is asked again;
//    the coupon fields then show the bid as the bidder typed it (the cookie
//    BidEntry that page 4 wrote, HTML-escaped) in place of the saved one;
//  - otherwise a new practice id: three random digits that neither a site
//    user nor a saved bid on the issue has.
// In ACTIVE a bidder who is not admitted gets "Invalid User ID/Password. No
// bids may be placed."; in PRE-SALE every visitor may enter a practice bid.
// An admitted bidder gets the cookies UID and BidToken (one day).
#pragma once

#include "pages/server/component_base.h"

class TTicBids2 : public TASPObject {
 public:
  void ListCouponRates();
};

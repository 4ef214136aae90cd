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
//  - a posted UID: upper-cased, trimmed, cut to three characters; in ACTIVE
//    the posted PWD must equal the bidder's stored password (case and
//    surrounding blanks ignored; an empty stored password admits nobody);
//  - no UID on the return after a validation error (ErrorState "coupon" or
//    "cost"): the id of the cookie UID, when its BidToken verifies for the
//    current state and issue; no password is asked again;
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

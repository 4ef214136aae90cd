// TTicBids4: the results of a bid (page 4), served by the host page
// "TicBids4.asp".
//
// Results reads the cookies DBAlias, UID and BidToken and the form fields
// NUMROWS, COUPONRATE1 .. COUPONRATEn, TOTPREMDISC and CREDENH. It checks,
// in this order:
//  - the sale state: only PRE-SALE and ACTIVE take bids ("Invalid bond sale
//    status. No bids may be placed.");
//  - the bidder: the id of UID must carry a BidToken that verifies for the
//    current state and issue ("Invalid User ID/Password. No bids may be
//    placed."); the id is never taken on the cookie alone;
//  - the issue of the sale must be in the database;
//  - the values: NUMROWS equal to the number of maturities, every
//    coupon (percent) strictly between 0 and 16; the two amounts numbers
//    once their commas are removed. A failure answers with a refresh to
//    "./ticbids2" and sets ErrorState ("coupon" before "cost"; a wrong
//    NUMROWS counts as a coupon error) and the cookie BidEntry with the
//    values as typed; the invalid bid is not saved, so the bidder's
//    previous bid stands.
// Then it builds the bid's debt service and finds its true interest cost;
// a TIC that cannot be found (outside 0 to 16 percent) is reported on the
// page and nothing is saved. Otherwise the bid is saved under the bidder id
// (all its rows in one transaction) and its summary shown. A NUMROWS that
// is not a whole number fails the call (EConvertError) before anything is
// saved. A database busy beyond the save's wait (EDatabaseBusy) answers
// with the "try again" page, nothing saved; any other database failure in
// the save leaves the call (EDatabaseError) with the previous bid intact.
#pragma once

#include "pages/server/component_base.h"

class TTicBids4 : public TASPObject {
 public:
  void Results();
};

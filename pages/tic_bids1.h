// TTicBids1: the offer of the competitive bond sale (page 1), served by the
// host page "TicBids1.asp".
//
// Offer reads the cookie DBAlias and writes one page and no cookie. In
// Secure Mode the whole answer is the Secure Mode page. Otherwise, by the
// sale state of the settings: NO-SALE a notice naming the organisation;
// PRE-SALE the offer of a practice bid (a form to "./TicBids2.asp");
// ACTIVE the bidder login form (UID, PWD); CLOSED the preliminary results,
// the table of all bids; any other state nothing more. When the sale's
// issue is not in the database the answer says so with the key looked for.
#pragma once

#include "pages/server/component_base.h"

class TTicBids1 : public TASPObject {
 public:
  void Offer();
};

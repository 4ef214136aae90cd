// TTicBids3: the costs of a bid (page 3), served by the host page
// "TicBids3.asp".
//
// Costs reads the cookies DBAlias and ErrorState and the form fields that
// page 2 posts (COUPONRATE1 .. COUPONRATEn, TOTPREMDISC, CREDENH, NUMROWS,
// SUBMITBTN). It asks for the total premium or discount and the up-front
// credit enhancements and posts everything on to "./TicBids4.asp"; the
// posted values are carried in the form HTML-escaped. A SUBMITBTN other
// than "OK" (the bidder pressed "Quit") puts a refresh to the main page in
// front of the answer. It sets ErrorState to "false" on every answer but
// the Secure Mode page. A NUMROWS that is not a whole number fails the call
// (EConvertError); one above 181 counts as 181.
#pragma once

#include "pages/server/component_base.h"

class TTicBids3 : public TASPObject {
 public:
  void Costs();
};

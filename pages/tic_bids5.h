// TTicBids5: the list of all bids (page 5), served by the host page
// "TicBids5.asp".
//
// Results reads the cookie DBAlias. When the sale's issue is in the
// database, it shows the table of all bids on it while the sale is ACTIVE
// and the OPENLOOK setting is "Y" (both compared exactly), and "Access
// Denied" otherwise; when the issue is not there, the answer says so with
// the key looked for. It acts for no bidder and writes no cookie.
#pragma once

#include "pages/server/component_base.h"

class TTicBids5 : public TASPObject {
 public:
  void Results();
};

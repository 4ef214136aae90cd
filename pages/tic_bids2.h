// TTicBids2: Competitive bid: coupon rates, served by the host page "TicBids2.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TTicBids2 : public TASPObject {
 public:
  void ListCouponRates();
};

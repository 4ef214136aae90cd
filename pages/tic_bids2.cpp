#include "pages/tic_bids2.h"

#include "pages/server/stub_page.h"

void TTicBids2::ListCouponRates() {
  Response().Write(NotYetAvailablePage("Competitive bid: coupon rates"));
}

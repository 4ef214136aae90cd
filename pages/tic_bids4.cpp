#include "pages/tic_bids4.h"

#include "pages/server/stub_page.h"

void TTicBids4::Results() {
  Response().Write(NotYetAvailablePage("Competitive bid: results"));
}

#include "pages/tic_bids3.h"

#include "pages/server/stub_page.h"

void TTicBids3::Costs() {
  Response().Write(NotYetAvailablePage("Competitive bid: costs"));
}

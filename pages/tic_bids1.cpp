#include "pages/tic_bids1.h"

#include "pages/server/stub_page.h"

void TTicBids1::Offer() {
  Response().Write(NotYetAvailablePage("Competitive bid: offer"));
}

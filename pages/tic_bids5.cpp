#include "pages/tic_bids5.h"

#include "pages/server/stub_page.h"

void TTicBids5::Results() {
  Response().Write(NotYetAvailablePage("Competitive bid: bid list"));
}

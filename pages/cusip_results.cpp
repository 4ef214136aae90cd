#include "pages/cusip_results.h"

#include "pages/server/stub_page.h"

void TCusipResults::Results() {
  Response().Write(NotYetAvailablePage("CUSIP lookup"));
}

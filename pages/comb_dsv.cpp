#include "pages/comb_dsv.h"

#include "pages/server/stub_page.h"

void TCombDsv::Report() {
  Response().Write(NotYetAvailablePage("Combined debt service"));
}

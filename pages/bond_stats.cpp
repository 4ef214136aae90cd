#include "pages/bond_stats.h"

#include "pages/server/stub_page.h"

void TBondStats::Statistics() {
  Response().Write(NotYetAvailablePage("Bond statistics"));
}

#include "pages/comb_indebt.h"

#include "pages/server/stub_page.h"

void TCombIndebt::Report() {
  Response().Write(NotYetAvailablePage("Combined indebtedness"));
}

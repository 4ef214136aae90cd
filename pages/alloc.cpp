#include "pages/alloc.h"

#include "pages/server/stub_page.h"

void TAlloc::Report() {
  Response().Write(NotYetAvailablePage("Allocations"));
}

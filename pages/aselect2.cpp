#include "pages/aselect2.h"

#include "pages/server/stub_page.h"

void TASelect2::DisplaySelectionCriteria() {
  Response().Write(NotYetAvailablePage("Allocation selection"));
}

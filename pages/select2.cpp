#include "pages/select2.h"

#include "pages/server/stub_page.h"

void TSelect2::DisplaySelectionCriteria() {
  Response().Write(NotYetAvailablePage("Report selection"));
}

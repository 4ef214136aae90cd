#include "pages/bond_disc_doc.h"

#include "pages/server/stub_page.h"

void TBondDiscDoc::ListDocs() {
  Response().Write(NotYetAvailablePage("Disclosure documents"));
}

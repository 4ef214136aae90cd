#include "pages/bond_list.h"

#include "pages/server/stub_page.h"

void TBondList::OnStartPage(platform::com::IUnknown* context) { TASPObject::OnStartPage(context); }

void TBondList::GetAlias() {
  Response().Write("");
}

void TBondList::GetUsername() {
  Response().Write("");
}

void TBondList::BondList() {
  Response().Write(NotYetAvailablePage("Bond list"));
}

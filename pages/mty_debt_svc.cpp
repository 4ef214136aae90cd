#include "pages/mty_debt_svc.h"

#include "pages/server/stub_page.h"

void TMtyDebtSvc::IndDebtSvc() {
  Response().Write(NotYetAvailablePage("Maturity debt service"));
}

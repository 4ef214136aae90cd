#include "pages/debt_svc_sched.h"

#include "pages/server/stub_page.h"

void TDebtSvcSched::DebtSvc() {
  Response().Write(NotYetAvailablePage("Debt service schedule"));
}

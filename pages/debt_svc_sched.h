// TDebtSvcSched: Debt service schedule, served by the host page "DebtSvcSched.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TDebtSvcSched : public TASPObject {
 public:
  void DebtSvc();
};

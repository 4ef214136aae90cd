// TMtyDebtSvc: Maturity debt service, served by the host page "MtyDebtSvc.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TMtyDebtSvc : public TASPObject {
 public:
  void IndDebtSvc();
};

// TCombDsv: Combined debt service, served by the host page "CombDsv.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TCombDsv : public TASPObject {
 public:
  void Report();
};

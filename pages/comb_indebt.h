// TCombIndebt: Combined indebtedness, served by the host page "CombIndebt.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TCombIndebt : public TASPObject {
 public:
  void Report();
};

// TBondStats: Bond statistics, served by the host page "BondStats.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TBondStats : public TASPObject {
 public:
  void Statistics();
};

// TTicBids3: Competitive bid: costs, served by the host page "TicBids3.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TTicBids3 : public TASPObject {
 public:
  void Costs();
};

// TTicBids4: Competitive bid: results, served by the host page "TicBids4.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TTicBids4 : public TASPObject {
 public:
  void Results();
};

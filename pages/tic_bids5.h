// TTicBids5: Competitive bid: bid list, served by the host page "TicBids5.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TTicBids5 : public TASPObject {
 public:
  void Results();
};

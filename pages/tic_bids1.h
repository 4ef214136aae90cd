// TTicBids1: Competitive bid: offer, served by the host page "TicBids1.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TTicBids1 : public TASPObject {
 public:
  void Offer();
};

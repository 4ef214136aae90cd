// TCusipResults: CUSIP lookup, served by the host page "CusipResults.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TCusipResults : public TASPObject {
 public:
  void Results();
};

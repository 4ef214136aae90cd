// TAlloc: Allocations, served by the host page "Alloc.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TAlloc : public TASPObject {
 public:
  void Report();
};

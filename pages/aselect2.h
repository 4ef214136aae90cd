// TASelect2: Allocation selection, served by the host page "aselect2.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TASelect2 : public TASPObject {
 public:
  void DisplaySelectionCriteria();
};

// TSelect2: Report selection, served by the host page "Select2.asp".
// (Stub: the page methods answer "not yet available".)
#pragma once

#include "pages/server/component_base.h"

class TSelect2 : public TASPObject {
 public:
  void DisplaySelectionCriteria();
};

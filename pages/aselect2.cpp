/*
 * Serves the allocation criteria page by calling the shared page routine with the allocation kind.
 */
#include "pages/aselect2.h"

#include "pages/selection_criteria_page.h"

void TASelect2::DisplaySelectionCriteria() {
  DisplaySelectionCriteriaPage(SelectionPageKind::kAllocation, Request(), Response());
}

/*
 * Runs the shared criteria page as its report variant for this request.
 */
#include "pages/select2.h"

#include "pages/selection_criteria_page.h"

void TSelect2::DisplaySelectionCriteria() {
  DisplaySelectionCriteriaPage(SelectionPageKind::kReport, Request(), Response());
}

// TSelect2: the report selection page (page 2 of choosing the criteria of
// any combined report), served by the host page "Select2.asp"; the first
// page "./select1.asp" posts Code and select2submit to it with the report
// number in the query ReportType.
//
// DisplaySelectionCriteria lists the StdCodes values of the criterion Code
// (0 to 3, 5 to 16, 23 to 26), adds the picked CodeVal to the cookie
// SlxnCriteria (started with "SlxnPairs"), shows the criteria so far and
// answers the buttons "Clear All", "Done" (to "./aselect1.html" for report
// "61", else to "./daterange.asp"), "Back" (to "./select1.asp") and
// "Select"; Secure Mode closes it. The rules, bad input and failures are
// those of pages/selection_criteria_page.h.
#pragma once

#include "pages/server/component_base.h"

class TSelect2 : public TASPObject {
 public:
  void DisplaySelectionCriteria();
};

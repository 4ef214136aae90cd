// TASelect2: the allocation selection page (page 2 of choosing the
// allocation criteria of the allocations report "61"), served by the host
// page "aselect2.asp"; the first page "./aselect1.html" posts Code and
// select2submit to it with the report number in the query ReportType.
//
// DisplaySelectionCriteria lists the StdCodes values of the criterion Code
// (19 fund, 20 allocation entity, 21 sub-entity, 22 project), appends the
// picked CodeVal to the cookie SlxnCriteria (which the report selection page
// began with "SlxnPairs"; "SlxnCriteria" when this page starts it), shows
// the criteria so far and answers the buttons "Clear All", "Done" (always to
// "./daterange.asp"), "Back" (to "./aselect1.html") and "Select"; Secure
// Mode closes it. The rules, bad input and failures are those of
// pages/selection_criteria_page.h.
#pragma once

#include "pages/server/component_base.h"

class TASelect2 : public TASPObject {
 public:
  void DisplaySelectionCriteria();
};

// The second page of choosing the selection criteria of a combined report,
// shared by its two twins: the report selection page (TSelect2,
// "Select2.asp", used for every combined report) and the allocation
// selection page (TASelect2, "aselect2.asp", used after it for the
// allocations report "61"). SelectionPageKind names the points where they
// differ; everything else is one routine.
//
// One call reads the query ReportType and, in this order of precedence, the
// form buttons cancel ("Clear All"), Finish ("Done"), back ("Back") and
// select2submit ("Select"); a button counts when its field is non-empty.
//  - Secure Mode: the whole answer is the Secure Mode page; nothing else is
//    read, no cookie touched, no database opened.
//  - "Clear All": expires the cookie SlxnCriteria, refreshes to the main page.
//  - "Done": refreshes to the date-range page, or from the report selection
//    page of report "61" to "./aselect1.html".
//  - "Back": refreshes to the first selection page.
//  - none of them: redirects to "errorpage".
//  - "Select" (also the arrival from the first page): opens the database of
//    the DBAlias cookie, appends the picked CodeVal (if any) as one criterion
//    to the SlxnCriteria cookie, and shows the criteria so far, the values
//    of the criterion Code from StdCodes, the operator buttons and the four
//    buttons.
//
// The criteria text of the cookie is a prefix word ("SlxnPairs" from the
// report selection page, "SlxnCriteria" from the allocation selection page),
// "=", then the criteria as code, operator ("=" or "<>") and value joined by
// "+". The code and the value are written through EncodeCriterionValue, so a
// StdCodes value holding "+", "=", "<", ">", ";", "," or "%" cannot split or
// break the text; ordinary values are written unchanged.
//
// Bad input: ReportType (cut to 255 characters) is URL-encoded into every
// forward and the form's action; request and database text shown in the
// page is HTML-escaped. A code that is not one of the page's criteria
// lists no values and is shown with the label "!!!ERROR!!!". A database
// that cannot be opened, or a failure of the code listing, fails the
// method (the cookie is set before the listing; the host sends no cookie
// of a failed page).
//
// Thread safety: uses no process-wide record; each call has its own data
// module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/asp/response.h"

enum class SelectionPageKind {
  kReport,      // TSelect2, "Select2.asp": codes 0 to 3, 5 to 16, 23 to 26
  kAllocation,  // TASelect2, "aselect2.asp": codes 19 to 22
};

// Runs one call of DisplaySelectionCriteria of the page `kind`.
void DisplaySelectionCriteriaPage(SelectionPageKind kind, const platform::asp::Request& request,
                                  platform::asp::Response& response);

// The label of criterion code `code` (decimal text) on the page `kind`,
// filled with "&nbsp" to 20 visible characters (21 for the codes 19 to 22
// of the allocation page), each "&nbsp" counting as one; "!!!ERROR!!!" with
// nothing added for a code the page does not know or a text that is not a
// number.
std::string CriterionLabel(std::string_view code, SelectionPageKind kind);

// The criteria text `criteria` with one criterion added: `prefixWord`, "="
// and the criterion when `criteria` is empty, else `criteria`, "+" and the
// criterion. The criterion is the encoded code, "=" (when `operatorField` is
// empty or "Equal") or "<>" (any other text), and the encoded value.
std::string AddCriterion(std::string_view criteria, std::string_view prefixWord, std::string_view code,
                         std::string_view operatorField, std::string_view value);

// The read-only text area that shows the criteria text `criteria`: one
// entry per criterion (label, operator, value filled to 8 visible
// characters), sorted ascending without regard to case, an entry equal to
// an earlier one (ignoring case) dropped; the first entry led by four
// "&nbsp", every later one by "and&nbsp", except that on the report page the
// second and later issuer entries, and likewise issue-type entries, are led
// by "or&nbsp&nbsp". Values are decoded and HTML-escaped.
std::string FormatPreviousCriteria(std::string_view criteria, SelectionPageKind kind);

// The list element of the StdCodes lines `lines` ("code description"):
// one option per line whose value is the line up to and with its first
// blank, shown as that value filled to 9 visible characters, "&nbsp->&nbsp"
// and the rest of the line from the blank on. HTML-escaped.
std::string BuildCodeValueSelect(const std::vector<std::string>& lines);

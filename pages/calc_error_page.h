// The answer of a single-issue page whose issue cannot be computed: a
// loaded value that the calculations would use as a table index or a
// divisor lies outside its range, or a request names a maturity that the
// issue does not have. The page says so in place of figures that would be
// wrong (a division by zero shows as INF or NAN, an index outside a table
// reads another record).
#pragma once

#include <string>
#include <string_view>

#include "core/page_helpers.h"

// The whole page: the title `title`, the heading "Cannot Compute This
// Page", the issue's key text and the reason in paragraphs, and the return
// form. Every text given is HTML-escaped here.
inline std::string CalculationErrorPage(std::string_view title, std::string_view keyText, std::string_view reason) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += HtmlEscape(title);
  page += "</TITLE></HEAD><BODY>";
  page += "<H1 ALIGN=CENTER>Cannot Compute This Page</H1>";
  page += "<P ALIGN=CENTER>(";
  page += HtmlEscape(keyText);
  page += ")</P><P ALIGN=CENTER>";
  page += HtmlEscape(reason);
  page += "</P>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  return page;
}

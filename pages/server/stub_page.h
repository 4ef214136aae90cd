// The answer of a page method that is not built yet.
#pragma once

#include <string>
#include <string_view>

inline std::string NotYetAvailablePage(std::string_view title) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += title;
  page += "</TITLE></HEAD><BODY><H2>";
  page += title;
  page += "</H2><P>This page is not yet available.</P>"
          "<P><A HREF=\"./OrvelWebSQL.asp\">Return to the main page</A></P></BODY></HTML>";
  return page;
}

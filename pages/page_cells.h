// The table cells that the data pages write, text for text as the pages
// have always written them: the plain cell, the dash cell that stands for an
// empty amount, and the emphasised heading cell. A page writes its cells
// with these so that one cell looks the same on every page that shows it.
//
// The values given are written as they are: the caller escapes what needs it.
#pragma once

#include <string>
#include <string_view>

namespace page_cells {

inline constexpr const char* kCellOpen = "<TD><font face=\"Times New Roman\" size=\"2\">";
inline constexpr const char* kCellClose = "</font></TD>";
inline constexpr const char* kDashCell = "<TD><font face=\"Times New Roman\" size=\"2\">-</font></TD>";
inline constexpr const char* kHeadCellOpen = "<TD><font face=\"Times New Roman\" size=\"2\"><EM><B>";
inline constexpr const char* kHeadCellClose = "</EM></B></font></TD>";

// Appends `open`, `value` and `close` to `page`: one cell of a kind the
// caller names by its opening and closing text.
inline void AppendCell(std::string& page, std::string_view open, std::string_view value, std::string_view close) {
  page += open;
  page += value;
  page += close;
}

// Appends the plain cell holding `value` to `page`.
inline void AppendCell(std::string& page, std::string_view value) { AppendCell(page, kCellOpen, value, kCellClose); }

// The plain cell holding `value`.
inline std::string Cell(std::string_view value) {
  std::string cell;
  AppendCell(cell, value);
  return cell;
}

// The heading cell holding `value`.
inline std::string HeadCell(std::string_view value) {
  std::string cell;
  AppendCell(cell, kHeadCellOpen, value, kHeadCellClose);
  return cell;
}

}  // namespace page_cells

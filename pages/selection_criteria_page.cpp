#include "pages/selection_criteria_page.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/bond_loader.h"
#include "core/fixed_text.h"
#include "core/page_helpers.h"
#include "core/report_state.h"
#include "pages/page_frame.h"

namespace {

// ---- The criteria text -------------------------------------------------------

// The criteria after the prefix word: the text after the first "=", the
// whole text when it has none.
std::string_view CriteriaItemsText(std::string_view criteria) {
  const std::size_t eq = criteria.find('=');
  return eq == std::string_view::npos ? criteria : criteria.substr(eq + 1);
}

// The items of `rest`, split at each "+" from the left; a "+" at the very
// end closes the last item and starts none.
std::vector<std::string_view> CriteriaItems(std::string_view rest) {
  std::vector<std::string_view> items;
  while (!rest.empty()) {
    const std::size_t sep = rest.find(CriteriaSeparator);
    if (sep == std::string_view::npos) {
      items.push_back(rest);
      break;
    }
    items.push_back(rest.substr(0, sep));
    rest = rest.substr(sep + CriteriaSeparator.size());
  }
  return items;
}

// ---- Text measures -------------------------------------------------------------

// Visible characters of UTF-8 text (continuation bytes do not count).
int32_t VisibleLength(std::string_view text) {
  int32_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Ascending order without regard to (ASCII) letter case; <0, 0, >0.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- Codes -----------------------------------------------------------------------

// `code` as a criterion number 0..32; nothing for any other text (signs,
// blanks and empty text included).
std::optional<int> CriterionNumber(std::string_view code) {
  if (code.empty() || code.size() > 4) return std::nullopt;
  int n = 0;
  for (const char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 32) return std::nullopt;
  return n;
}

struct LabelEntry {
  int code;
  const char* text;
  int32_t padding;  // "&nbsp" added to reach the fixed visible width
};

// Filled to 20 visible characters.
constexpr LabelEntry kReportLabels[] = {
    {0, "ISSUER&nbspCODE", 9},
    {1, "ISSUE&nbspTYPE&nbspCODE", 5},
    {2, "PAYING&nbspAGENT&nbspCODE", 3},
    {3, "HOLDING&nbspINSTITUTION", 1},
    {5, "UNDERWRITER", 9},
    {6, "MINOR.&nbspUNDERWRITER", 2},
    {7, "BOND&nbspCOUNSEL", 8},
    {8, "MINOR.&nbspBOND&nbspCOUNSEL", 1},
    {9, "OTHER&nbsp#1", 12},
    {10, "OTHER&nbsp#2", 12},
    {11, "TRUSTEE", 13},
    {12, "BOND&nbspINSURER", 8},
    {13, "FINANCIAL&nbspADVISOR", 3},
    {14, "ACCOUNTANT", 10},
    {15, "RATING&nbspAGENCY&nbsp#1", 4},
    {16, "RATING&nbspAGENCY&nbsp#2", 4},
    {23, "DATED&nbspYEAR", 10},
    {24, "BOND&nbspSUFFIX", 9},
    {25, "LOAN&nbspPOOL", 11},
    {26, "RATING&nbspAGENCY&nbsp#3", 4},
};

// The allocation page's own criteria, filled to 21 visible characters.
constexpr LabelEntry kAllocationLabels[] = {
    {19, "FUND&nbspID", 14},
    {20, "ALLOC.&nbspENTITY&nbspCODE", 3},
    {21, "ALLOC.&nbspSUBENT.&nbspCODE", 2},
    {22, "PROJECT&nbspID", 11},
};

constexpr const char* kErrorLabel = "!!!ERROR!!!";

// Whether the page lists StdCodes values for criterion `n`.
bool PageListsCode(int n, SelectionPageKind kind) {
  if (kind == SelectionPageKind::kAllocation) return n >= 19 && n <= 22;
  return (n >= 0 && n <= 3) || (n >= 5 && n <= 16) || (n >= 23 && n <= 26);
}

// ---- Answers -------------------------------------------------------------------

struct PageTexts {
  const char* head;            // from "<HTML>" to the title's text before the alias
  const char* heading;         // the navy heading cell up to the content cell's "<TD>"
  const char* prefixWord;      // the word in front of the first criterion
  const char* formAction;      // the form's action up to its query
  const char* backTarget;      // "Back"
  const char* textArea;        // the text area's opening tag
  bool operatorsForLists;      // operator buttons also for the codes 0 and 1
  bool orForAlternatives;      // "or" in front of later issuer / issue-type entries
};

const PageTexts& TextsOf(SelectionPageKind kind) {
  static const PageTexts report{
      "<HTML><HEAD><TITLE>Report Selection Criteria (Page 2) : ",
      "<TD BGCOLOR=\"NAVY\"><FONT COLOR=\"WHITE\"><B>Report Selection Criteria (Page 2)</B></FONT></TD></TR><TR><TD>",
      "SlxnPairs",
      "<FORM ACTION=\"./Select2.asp?",
      "./select1.asp?",
      "<TEXTAREA NAME=\"OldCriteria\" ROWS=6 COLS=35 READONLY>",
      false,
      true,
  };
  static const PageTexts allocation{
      "<HTML><HEAD><TITLE>Allocation Printing Selection Criteria (Page 2) : ",
      "<TD BGCOLOR=\"NAVY\"><FONT COLOR=\"WHITE\"><B>Allocation Printing Selection Criteria (Page "
      "2)</B></FONT></TD></TR><TR><TD>",
      "SlxnCriteria",
      "<FORM ACTION=\"./aselect2.asp?",
      "./aselect1.html?",
      "<TEXTAREA NAME=\"OldCriteria\" ROWS=6 COLS=36 READONLY>",
      true,
      false,
  };
  return kind == SelectionPageKind::kReport ? report : allocation;
}

// The report number as the query of a forward or of the form's action.
std::string ReportTypeQuery(std::string_view reportType) { return ReportTypeKey + "=" + UrlEncode(reportType); }

std::string RefreshTo(std::string_view url) {
  return "<META http-equiv=\"refresh\" CONTENT=\"0;URL=" + std::string(url) + "\">";
}

void WriteSelectPage(SelectionPageKind kind, const platform::asp::Request& request,
                     platform::asp::Response& response, std::string_view reportType) {
  const PageTexts& texts = TextsOf(kind);
  std::string criteria = request.Cookies(CookieSlxnCriteria);
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);

  std::string page = texts.head;
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY><TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR>";
  page += texts.heading;

  const std::string code = request.Form("Code");
  const std::string codeValue = request.Form("CodeVal");
  if (!codeValue.empty()) {
    criteria = AddCriterion(criteria, texts.prefixWord, code, request.Form("Operator"), codeValue);
    SetResponseCookie(CookieSlxnCriteria, criteria, response);
  }

  page += texts.formAction;
  page += ReportTypeQuery(reportType);
  page += "\" METHOD=POST>";
  page += "Your Previous Selection Criteria<BR>";
  page += FormatPreviousCriteria(criteria, kind);
  page += "Choose the desired code value<BR>";
  std::vector<std::string> lines;
  const std::optional<int> number = CriterionNumber(code);
  if (number && PageListsCode(*number, kind)) ListStdCodes(lines, static_cast<uint8_t>(*number), data.module());
  page += BuildCodeValueSelect(lines);
  if (texts.operatorsForLists || (code != "0" && code != "1")) {
    page += "<INPUT TYPE=\"RADIO\" NAME=\"Operator\" VALUE=\"Equal\" CHECKED>= (EQL)<BR>";
    page += "<INPUT TYPE=\"RADIO\" NAME=\"Operator\" VALUE=\"NEqual\"><> (NEQ)<BR>";
  }
  page += "<INPUT TYPE=HIDDEN NAME=\"Code\" VALUE=\"";
  page += HtmlEscape(code);
  page += "\"><P>";
  page += "<INPUT TYPE=SUBMIT NAME=\"cancel\" VALUE=\"Clear All\">";
  page += "<INPUT TYPE=SUBMIT NAME=\"select2submit\" VALUE=\"Select\">";
  page += "<INPUT TYPE=SUBMIT NAME=\"back\" VALUE=\"Back\">";
  page += "<INPUT TYPE=SUBMIT NAME=\"Finish\" VALUE=\"Done\">";
  page += "</FORM></TD></TR></TABLE></BODY></HTML>";
  response.Write(page);
}

}  // namespace

std::string CriterionLabel(std::string_view code, SelectionPageKind kind) {
  const std::optional<int> n = CriterionNumber(code);
  if (n) {
    for (const LabelEntry& e : kReportLabels) {
      if (e.code == *n) return e.text + NbspPadding(e.padding);
    }
    if (kind == SelectionPageKind::kAllocation) {
      for (const LabelEntry& e : kAllocationLabels) {
        if (e.code == *n) return e.text + NbspPadding(e.padding);
      }
    }
  }
  return kErrorLabel;
}

std::string AddCriterion(std::string_view criteria, std::string_view prefixWord, std::string_view code,
                         std::string_view operatorField, std::string_view value) {
  std::string text(criteria);
  if (text.empty()) {
    text += prefixWord;
    text += '=';
  } else {
    text += CriteriaSeparator;
  }
  text += EncodeCriterionValue(code);
  text += (operatorField.empty() || operatorField == "Equal") ? "=" : "<>";
  text += EncodeCriterionValue(value);
  return text;
}

std::string FormatPreviousCriteria(std::string_view criteria, SelectionPageKind kind) {
  struct Entry {
    std::string text;  // as sorted: the value decoded, not escaped
    std::string html;  // as shown
    std::string same;  // as compared for repeats: label, operator and value less its trailing blanks
  };
  std::vector<Entry> entries;
  for (const std::string_view item : CriteriaItems(CriteriaItemsText(criteria))) {
    std::string_view code;
    std::string_view value;
    const char* op;
    if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
      op = "&nbsp=&nbsp";
      code = item.substr(0, eq);
      value = item.substr(eq + 1);
    } else if (const std::size_t ne = item.find("<>"); ne != std::string_view::npos) {
      op = "<>&nbsp";
      code = item.substr(0, ne);
      value = item.substr(ne + 2);
    } else {
      // Neither operator: no code, and the item less its first character
      // stands as the value.
      op = "<>&nbsp";
      value = item.empty() ? item : item.substr(1);
    }
    const std::string label = code.empty() ? std::string(kErrorLabel) : CriterionLabel(code, kind);
    const std::string shown = DecodeCriterionValue(value);
    const std::string padding = NbspPadding(8 - VisibleLength(shown));
    Entry e;
    e.text = label + op + shown + padding;
    e.html = label + op + HtmlEscape(shown) + padding;
    std::string_view bare = shown;
    while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
    e.same = label + op + std::string(bare);
    // A value picked twice is shown once. The code values end in a blank,
    // which the last item of the cookie loses on its way back from the
    // browser, while the item just added still has it.
    const bool repeat = std::any_of(entries.begin(), entries.end(),
                                    [&e](const Entry& x) { return CompareIgnoringCase(x.same, e.same) == 0; });
    if (repeat) continue;
    const auto at = std::lower_bound(entries.begin(), entries.end(), e, [](const Entry& a, const Entry& b) {
      return CompareIgnoringCase(a.text, b.text) < 0;
    });
    entries.insert(at, std::move(e));
  }

  const PageTexts& texts = TextsOf(kind);
  std::string area = texts.textArea;
  int issuers = 0;
  int issueTypes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    bool alternative = false;
    if (text.find("ISSUER") != std::string::npos) {
      alternative = ++issuers > 1;
    } else if (text.find("ISSUE") != std::string::npos) {
      alternative = ++issueTypes > 1;
    }
    if (i == 0) {
      area += NbspPadding(4);
    } else if (alternative && texts.orForAlternatives) {
      area += "or&nbsp&nbsp";
    } else {
      area += "and&nbsp";
    }
    area += entries[i].html;
  }
  area += "</TEXTAREA><BR>";
  return area;
}

std::string BuildCodeValueSelect(const std::vector<std::string>& lines) {
  std::string list = "<SELECT NAME=\"CodeVal\" STYLE=\"font-family: Courier; font-size: 8pt\" SIZE=\"10\">";
  for (const std::string& line : lines) {
    const std::size_t blank = line.find(' ');
    const std::string_view all(line);
    const std::string_view value = blank == std::string::npos ? all : all.substr(0, blank + 1);
    const std::string_view description = blank == std::string::npos ? std::string_view() : all.substr(blank);
    list += "<OPTION VALUE=\"";
    list += HtmlEscape(value);
    list += "\">";
    list += HtmlEscape(value);
    list += NbspPadding(9 - VisibleLength(value));
    list += "&nbsp->&nbsp";
    list += HtmlEscape(description);
  }
  list += "</SELECT><BR>";
  return list;
}

void DisplaySelectionCriteriaPage(SelectionPageKind kind, const platform::asp::Request& request,
                                  platform::asp::Response& response) {
  // The report number is held in at most 255 characters.
  const std::string reportType = CutText(request.QueryString(ReportTypeKey), 255);
  if (!PassClosedPageGate(response)) return;

  if (!request.Form("cancel").empty()) {
    ExpireResponseCookie(CookieSlxnCriteria, response);
    response.Write(RefreshTo(UrlDirectory(MainPageUrl)));
  } else if (!request.Form("Finish").empty()) {
    const bool toAllocation = kind == SelectionPageKind::kReport && reportType == "61";
    response.Write(RefreshTo((toAllocation ? "./aselect1.html?" : "./daterange.asp?") + ReportTypeQuery(reportType)));
  } else if (!request.Form("back").empty()) {
    response.Write(RefreshTo(TextsOf(kind).backTarget + ReportTypeQuery(reportType)));
  } else if (request.Form("select2submit").empty()) {
    response.Redirect("errorpage");
  } else {
    WriteSelectPage(kind, request, response, reportType);
  }
}

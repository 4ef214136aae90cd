/*
 * Keeps the settings and selection criteria of a report per thread and decides which issues and
 * allocations pass them. A caller resets the state, parses the criteria string into it, and then
 * tests the loaded issue and each allocation against it. Since the state is thread-local, these
 * steps must run on the same thread. Criterion values travel percent-escaped, so parsing splits
 * the string before it decodes them.
 */
#include "core/report_state.h"

#include <charconv>
#include <string>

#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/text_trim.h"

thread_local TRptGenState RptGenState;

// Without `Full`, the criteria and their counts survive the reset, so a parsed selection stays in
// force. Slots 1 to 4 of the two allocation arrays are set; index 0 is not touched.
void InitReportState(bool Full) {
  TRptGenState& s = RptGenState;
  for (int k = 1; k <= 4; ++k) {
    s.AAllocKeyPart[k] = "";
    s.SAllocKeyOrder[k] = static_cast<int16_t>(k);
  }
  s.BMonthlyAsOfSw = true;
  s.BSemiAnnualAsOfSw = false;
  s.DBeginDt = EmptyDate();
  s.DEndDt = EmptyDate();
  s.NBeginDtNum = 0.0;
  s.NEndDtNum = 0.0;
  s.AOrgName = "";
  s.SFirstMoInFY = 1;
  s.AUser = "";
  s.ARptNum = "";
  s.CallDateMode = 1;
  if (!Full) return;
  for (int k = 0; k < kCriteriaCount; ++k) {
    s.BCriteriaActive[k] = false;
    s.BCriteriaInclude[k] = true;
    s.ACriteriaValue[k] = "";
  }
  for (int k = 0; k < kCriteriaListSize; ++k) {
    s.AIssueTypList[k] = "";
    s.AIssuerList[k] = "";
  }
  s.SCriteriaCount = 0;
  s.SIssueTypCount = 0;
  s.SIssuerCount = 0;
}

// An unknown option answers false and leaves CallDateMode as it was, though with `IgnoreOffered`
// the ignore switch has already been cleared. "I" without `IgnoreOffered` counts as unknown.
bool SetCallDateOption(std::string_view DSVDate, bool IgnoreOffered) {
  TRptGenState& s = RptGenState;
  if (IgnoreOffered) s.IgnoreCallsSw = false;
  if (DSVDate == "U") {
    s.CallDateMode = 2;
  } else if (DSVDate == "C") {
    s.CallDateMode = 0;
  } else if (DSVDate == "TH") {
    s.CallDateMode = 1;
  } else if (IgnoreOffered && DSVDate == "I") {
    // Shares mode 0 with "C"; IgnoreCallsSw alone tells the two apart.
    s.CallDateMode = 0;
    s.IgnoreCallsSw = true;
  } else {
    return false;
  }
  return true;
}

namespace {

// A whole decimal number: leading blanks, an optional sign, digits, nothing
// after them; a value beyond 32 bits is no number either.
int32_t CriterionCode(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // from_chars takes no leading plus, so the sign is stripped by hand and applied at the end.
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars would accept a minus of its own, so "--5" is refused by the look at the first
  // character; the empty test must come before it. The limit applies to the magnitude:
  // "-2147483648" is refused as well.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || s.front() == '-' ||
      value > INT32_MAX) {
    // The criteria come from the visitor's cookie: a bad request.
    throw ERequestValueError("SlxnCriteria", std::string(text),
                             "'" + std::string(text) + "' is not a valid selection criterion code (a whole number)");
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Activates the list as an inclusion whatever operator the item had, as the operator is not passed
// in. A value beyond the list's capacity is not stored, yet still counts in SCriteriaCount.
void AppendListValue(std::array<FixedText<8>, kCriteriaListSize>& list, int16_t& count, int code,
                     std::string_view value) {
  TRptGenState& s = RptGenState;
  if (count >= 0 && count < kCriteriaListSize) {
    list[count] = value;
    ++count;
  }
  s.BCriteriaActive[code] = true;
  s.BCriteriaInclude[code] = true;
  ++s.SCriteriaCount;
}

// Out := the issue column that a single-value criterion tests, trimmed
// (the dated year in decimal); false for a code that tests nothing on the
// issue.
bool IssueColumn(int code, std::string& out) {
  // `out` is left unchanged when the answer is false, so callers must test the answer before
  // comparing. Codes 19 to 22 answer false here because AllocMatchesSelection tests them.
  const TIssueHdr& h = IssueHdr;
  const FixedText<16>* col = nullptr;
  switch (code) {
    case 2: col = &h.APayAgtCd; break;
    case 3: col = &h.AHoldInstCd; break;
    case 5: col = &h.AUwCd; break;
    case 6: col = &h.AMinorUwCd; break;
    case 7: col = &h.ABondCounselCd; break;
    case 8: col = &h.AMinorBondCounselCd; break;
    case 9: col = &h.AOther1Cd; break;
    case 10: col = &h.AOther2Cd; break;
    case 11: col = &h.ATrusteeCd; break;
    case 12: col = &h.ABondInsurerCd; break;
    case 13: col = &h.AFaCd; break;
    case 14: col = &h.AAccountantCd; break;
    case 15: col = &h.ARatingAgcy1Cd; break;
    case 16: col = &h.ARatingAgcy2Cd; break;
    case 23: out = std::to_string(h.SDatedYr); return true;
    case 24: out = std::string(TrimBlanksView(h.ABondId.str())); return true;
    case 25: col = &h.ADumCd4; break;
    case 26: col = &h.ADumCd2; break;
    default: return false;
  }
  out = std::string(TrimBlanksView(col->str()));
  return true;
}

// An entry of 0 .. count-1 (entry 0 even when the count is 0), trimmed and
// not empty, equals the issue's code as loaded.
bool ListHolds(const std::array<FixedText<8>, kCriteriaListSize>& list, int16_t count, std::string_view code) {
  // Clamped to the array's bounds, so a count of 0 reads entry 0. Blank entries match nothing: an
  // active list holding only blanks rejects every issue.
  int last = count < 1 ? 1 : (count > kCriteriaListSize ? kCriteriaListSize : count);
  for (int i = 0; i < last; ++i) {
    std::string_view entry = TrimBlanksView(list[i].str());
    if (!entry.empty() && entry == code) return true;
  }
  return false;
}

}  // namespace

namespace {

// The bytes that would split an item ("+"), change its operator ("=", "<",
// ">"), be taken as a cookie separator by the HTTP layer (";", ",") or start
// an escape ("%").
bool NeedsCriterionEscape(unsigned char c) {
  // Escaping "%" itself keeps a literal "%2B" in a value from being decoded as "+".
  return c < 0x20 || c == 0x7F || c == '%' || c == '+' || c == '=' || c == '<' || c == '>' || c == ';' ||
         c == ',';
}

int CriterionHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeCriterionValue(std::string_view Value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Value.size());
  for (const char ch : Value) {
    // A plain char may be negative, and its shifted value would then index outside kHex. Example:
    // ";" is 0x3B, giving digits 3 and 11, hence "%3B".
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsCriterionEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string DecodeCriterionValue(std::string_view Value) {
  std::string out;
  out.reserve(Value.size());
  for (std::size_t i = 0; i < Value.size(); ++i) {
    // An incomplete or non-hex escape is kept literally, so "%2" at the end stays "%2". The output
    // is not scanned again: "%252B" becomes "%2B", not "+".
    if (Value[i] == '%' && i + 2 < Value.size() && CriterionHexDigit(Value[i + 1]) >= 0 &&
        CriterionHexDigit(Value[i + 2]) >= 0) {
      out += static_cast<char>(CriterionHexDigit(Value[i + 1]) * 16 + CriterionHexDigit(Value[i + 2]));
      i += 2;
    } else {
      out += Value[i];
    }
  }
  return out;
}

// Adds to the state without clearing it, so a fresh selection needs InitReportState(true) first.
// Items before a refused one have already been applied when the error is raised.
void ParseSelectionCriteria(std::string_view Criteria) {
  TRptGenState& s = RptGenState;
  std::string_view rest = Criteria;
  // Drops a leading name: "name=5=AB" leaves "5=AB". Without the name, "5=AB" would lose its code
  // and be refused.
  if (std::size_t eq = rest.find('='); eq != std::string_view::npos) rest.remove_prefix(eq + 1);
  const std::string_view sep = CriteriaSeparator;
  while (!rest.empty()) {
    std::string_view item;
    if (std::size_t at = rest.find(sep); at != std::string_view::npos) {
      item = rest.substr(0, at);
      rest.remove_prefix(at + sep.size());
    } else {
      item = rest;
      rest = {};
    }
    bool include;
    std::string_view code_text;
    std::string_view value;
    if (std::size_t eq = item.find('='); eq != std::string_view::npos) {
      include = true;
      code_text = item.substr(0, eq);
      value = item.substr(eq + 1);
    } else {
      include = false;
      // An item with neither operator has an empty code, which the
      // conversion below refuses.
      std::size_t ne = item.find("<>");
      if (ne != std::string_view::npos) {
        code_text = item.substr(0, ne);
        value = item.substr(ne + 2);
      }
    }
    // Decoded after the splitting, so escaped separators and operators remain part of the value.
    // `value` then points into `decoded`, which must outlive its use.
    const std::string decoded = DecodeCriterionValue(value);
    value = TrimBlanksView(decoded);
    const int32_t code = CriterionCode(code_text);
    // A number outside the table is skipped, whereas text that is no number raises an error.
    if (code < 0 || code >= kCriteriaCount) continue;
    if (code == 0) {
      AppendListValue(s.AIssuerList, s.SIssuerCount, 0, value);
    } else if (code == 1) {
      AppendListValue(s.AIssueTypList, s.SIssueTypCount, 1, value);
    } else {
      // A repeated code overwrites the earlier item: "5=AB" followed by "5<>CD" leaves just the
      // exclusion of CD, with SCriteriaCount raised twice.
      s.BCriteriaActive[code] = true;
      s.BCriteriaInclude[code] = include;
      s.ACriteriaValue[code] = value;
      ++s.SCriteriaCount;
    }
  }
}

// Inclusions must all hold, then no exclusion may match. A code for which IssueColumn answers
// false rejects nothing.
bool IssueMatchesSelection() {
  const TRptGenState& s = RptGenState;
  std::string column;
  for (int k = 0; k < kCriteriaCount; ++k) {
    if (!s.BCriteriaActive[k] || !s.BCriteriaInclude[k]) continue;
    if (k == 0) {
      if (!ListHolds(s.AIssuerList, s.SIssuerCount, IssueHdr.AIssuerCd.str())) return false;
    } else if (k == 1) {
      if (!ListHolds(s.AIssueTypList, s.SIssueTypCount, IssueHdr.AIssueTypCd.str())) return false;
    } else if (IssueColumn(k, column) && column != s.ACriteriaValue[k].str()) {
      return false;
    }
  }
  // Starts at 2 because the parser always stores the lists, codes 0 and 1, as inclusions.
  for (int k = 2; k < kCriteriaCount; ++k) {
    if (!s.BCriteriaActive[k] || s.BCriteriaInclude[k]) continue;
    if (IssueColumn(k, column) && column == s.ACriteriaValue[k].str()) return false;
  }
  return true;
}

bool AllocMatchesSelection(std::string_view Fund, std::string_view AllocEntity, std::string_view AllocSubEntity,
                           std::string_view PrjId) {
  const TRptGenState& s = RptGenState;
  const std::string values[4] = {CutText(Fund, 10), CutText(AllocEntity, 10), CutText(AllocSubEntity, 10),
                                 CutText(PrjId, 10)};
  // Codes 19 to 22 map to the arguments in order, so 21 tests values[2], the sub-entity.
  for (int k = 19; k <= 22; ++k) {
    if (!s.BCriteriaActive[k]) continue;
    const bool equal = values[k - 19] == s.ACriteriaValue[k].str();
    // Rejects an inclusion that differs and an exclusion that is equal.
    if (s.BCriteriaInclude[k] != equal) return false;
  }
  return true;
}

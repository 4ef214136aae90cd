// The report-generator state RptGenState: the date range, fiscal month,
// organisation name and run of a report, the debt-service date option, the
// as-of work fields of the indebtedness report, the run totals and the 33
// selection criteria.
//
// The report pages reset it with InitReportState and fill it from their
// request; the generators read it and write only the as-of work fields,
// SAsOfFreq, the run totals and the allocation work area. The debt service
// schedule uses only its date option (CallDateMode, IgnoreCallsSw).
//
// The debt-service date option of a request (DSVDate) is one of "C"
// (through the call date), "TH" (through the defeasance date), "U" (up to
// the defeasance date) and, on the pages that offer it, "I" (calls ignored,
// to maturity); "N" on links asks first. SetCallDateOption turns it into
// CallDateMode (0 call date, 1 through the defeasance date, 2 up to it),
// which is also the engine's scenario for the run, and IgnoreCallsSw.
//
// Selection criteria. A criterion is a code k from 0 to 32 with a value
// of at most 8 characters and a sense (include: the issue must have the
// value; exclude: it must not). Codes 0 (issuer) and 1 (issue type) collect
// up to 16 values each into AIssuerList and AIssueTypList and are always
// inclusive. The tested column of each code:
//    0 AIssuerCd (list)         1 AIssueTypCd (list)    2 APayAgtCd
//    3 AHoldInstCd              5 AUwCd                 6 AMinorUwCd
//    7 ABondCounselCd           8 AMinorBondCounselCd   9 AOther1Cd
//   10 AOther2Cd               11 ATrusteeCd           12 ABondInsurerCd
//   13 AFaCd                   14 AAccountantCd        15 ARatingAgcy1Cd
//   16 ARatingAgcy2Cd          23 SDatedYr (decimal)   24 ABondId
//   25 ADumCd4 (loan pool)     26 ADumCd2 (rating agency 3)
// of IssueHdr, and on allocation rows 19 fund, 20 allocation entity,
// 21 sub-entity, 22 project. Codes 4, 17, 18 and 27 to 32 test nothing: they
// may be active and select nothing out.
//
// The criteria text (cookie SlxnCriteria): a prefix word, "=", then items
// joined by CriteriaSeparator ("+"). An item is the code in decimal digits,
// the operator "=" (include) or "<>" (exclude) and the value, e.g. 5=ABC or
// 12<>XYZ. The text carries no escaping: a value cannot hold "+" or "=", and
// whatever precedes the first "=" is taken as the prefix.
//
// Threading: RptGenState is thread_local, like the issue records; each
// serving thread has its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/dates.h"
#include "core/fixed_text.h"

// Selection criteria codes 0 to 32; codes 0 and 1 collect up to 16 values.
inline constexpr int kCriteriaCount = 33;
inline constexpr int kCriteriaListSize = 16;

struct TRptGenState {
  // Allocation work area, elements 1 to 4 (element 0 unused): the fund,
  // entity, sub-entity and project of the current allocation row, each at
  // the position SAllocKeyOrder gives it.
  std::array<FixedText<10>, 5> AAllocKeyPart{};
  std::array<int16_t, 5> SAllocKeyOrder{};  // reset to 1, 2, 3, 4
  bool BMonthlyAsOfSw{};                    // reset on
  bool BSemiAnnualAsOfSw{};
  TDateRec DBeginDt{};  // reset to the empty date
  TDateRec DEndDt{};    // reset to the empty date
  double NBeginDtNum{};
  double NEndDtNum{};
  int32_t IRvBeginDtNum{};  // kept by InitReportState
  int32_t IRvEndDtNum{};    // kept
  TDateRec DAsOfDt{};       // kept
  int32_t IRvAsOfDtNum{};   // kept
  double NAsOfDtNum{};      // kept
  int32_t IRvPmtDtNum{};    // kept
  uint8_t SAsOfFreq{};      // kept; a TPmtFreq code
  double NRunTotPrin{};     // kept
  double NRunTotInt{};      // kept
  // Criteria (reset only by a full reset).
  std::array<bool, kCriteriaCount> BCriteriaActive{};
  std::array<bool, kCriteriaCount> BCriteriaInclude{};  // reset on
  std::array<FixedText<8>, kCriteriaCount> ACriteriaValue{};
  std::array<FixedText<8>, kCriteriaListSize> AIssueTypList{};
  int16_t SCriteriaCount{};
  int16_t SIssueTypCount{};
  std::array<FixedText<8>, kCriteriaListSize> AIssuerList{};
  int16_t SIssuerCount{};
  // The run.
  FixedText<60> AOrgName;
  int16_t SFirstMoInFY{};  // reset to 1
  FixedText<4> AUser;
  FixedText<3> ARptNum;
  uint8_t CallDateMode{};  // reset to 1
  bool IgnoreCallsSw{};    // kept
};

extern thread_local TRptGenState RptGenState;

// Resets RptGenState: the allocation work area empty, SAllocKeyOrder 1 to 4,
// BMonthlyAsOfSw on, BSemiAnnualAsOfSw off, the range dates the empty date
// with date numbers 0, AOrgName, AUser, ARptNum empty, SFirstMoInFY 1,
// CallDateMode 1. With Full also every criterion inactive and inclusive,
// its value, both lists and the three counts empty. The fields marked
// "kept" above are not touched.
void InitReportState(bool Full);

// Sets the date option of RptGenState from DSVDate, compared exactly (case
// counting) with "U", "C", "TH" and, when IgnoreOffered, "I", in this order:
// CallDateMode := 2, 0, 1 or 0. When IgnoreOffered, IgnoreCallsSw is
// cleared first and set for "I". Answers true when DSVDate was one of
// them; any other value ("N", "", "c", "I" where not offered) changes
// nothing more and answers false.
bool SetCallDateOption(std::string_view DSVDate, bool IgnoreOffered);

// Reads the criteria text into RptGenState, adding to what is there (the
// caller resets first with InitReportState(true)). Steps:
//  - the text after the first "=" is read (the whole text when it has none);
//    an empty rest sets nothing;
//  - items are split at each "+"; an item with "=" has the operator "=",
//    code = the text before its first "=", value = the text after it; an
//    item without "=" has the operator "<>", code = the text before its
//    first "<>", value = the text after those two characters; the value
//    loses its surrounding blanks and is cut to 8 characters when stored;
//  - code 0 appends the value to AIssuerList at SIssuerCount (code 1 to
//    AIssueTypList at SIssueTypCount), sets the criterion active and
//    inclusive whatever the operator, and adds 1 to that list's count and
//    to SCriteriaCount; a value after the sixteenth is dropped (the count
//    stays 16, the criterion stays active);
//  - another code k from 2 to 32 sets BCriteriaActive[k], BCriteriaInclude[k]
//    (on for "=", off for "<>") and ACriteriaValue[k] (a later item with the
//    same code replaces value and sense) and adds 1 to SCriteriaCount;
//  - a code outside 0 to 32 is skipped.
// A code that is not a whole decimal number (an empty item, an item with
// neither operator, a letter) raises ERequestValueError (an EConvertError
// naming the cookie SlxnCriteria) naming it; the items read
// before it stay in RptGenState.
void ParseSelectionCriteria(std::string_view Criteria);

// The escaping of a criterion's value inside the criteria text, so that a
// code value holding "+", "=", "<>", ";", "," or "%" cannot split an item,
// change its operator or be cut by the cookie layer. Encode writes those
// bytes and control bytes as "%XX" (upper-case hex) and keeps every other
// byte, so ordinary values read the same as ever. Decode turns "%" and two
// hex digits (either case) into that byte and keeps anything else, a lone
// "%" included; it never throws. ParseSelectionCriteria decodes each value
// before trimming and cutting it.
std::string EncodeCriterionValue(std::string_view Value);
std::string DecodeCriterionValue(std::string_view Value);

// True when the issue in IssueHdr passes every active criterion of codes 0
// to 16 and 23 to 26. Include pass: for a list criterion (0, 1) one entry
// of 0 .. count-1 (entry 0 looked at even when the count is 0), trimmed and
// not empty, must equal the issue's code as loaded; for a single criterion
// the tested column, trimmed (SDatedYr as a decimal number), must equal the
// value. Exclude pass (single criteria only): equality rejects the issue.
// Comparisons are exact (letter case counts). Never fails.
bool IssueMatchesSelection();

// True when one allocation row (its fund, allocation entity, sub-entity and
// project, each as cut to 10 characters) passes every active criterion of
// codes 19 to 22: an inclusive one needs the row value to equal the value,
// an exclusive one rejects equality. Exact and untrimmed. Never fails.
bool AllocMatchesSelection(std::string_view Fund, std::string_view AllocEntity,
                           std::string_view AllocSubEntity, std::string_view PrjId);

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

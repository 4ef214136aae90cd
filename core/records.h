// The issue records of the core (module DllGlbl): the issue header
// `IssueHdr`, the maturity table `MtyTable` and the debt-service row
// `DebtSvcRow`, with their initialisers, the key text of an issue and
// "today".
//
// Conventions of the fields: FixedText<N> is a text of at most N characters
// (a longer value is cut); a date is a TDateRec; a "key" is the 32-bit
// YYYYMMDD form of a date; uint8_t fields are one-byte codes; a char field
// holds one character of a code. Fields are listed in record order. The
// defaults named in the comments are those that InitIssue or
// InitDebtSvcWork write; the empty date is 1920-01-01.
//
// Threading: every record here is thread_local. Each serving thread has its
// own copy, so pages on different threads never see each other's issue.
// Within a thread the records keep their contents from one page call to the
// next until ResetWorkingRecords() (core/working_state.h) zeroes them at the
// start of a request. A record starts zeroed (every number 0, every text
// empty, every date year 0); only the initialisers write the defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/dates.h"
#include "core/fixed_text.h"

// Rows of the maturity table: series numbers 0 to 181; row 0 exists but is
// never loaded, rows 1 to IssueHdr.SNumOfSeries (at most 181) are in use.
inline constexpr int kMtyTableRows = 182;
inline constexpr int kMaxNumOfSeries = 181;

// Fee slots of the debt-service row. Slot k (1 to 5) is element k of each
// fee array; element 0 is unused and only ever holds the slot defaults.
inline constexpr int kFeeSlotCount = 5;

struct TIssueHdr {
  // Head: the BondKey, names and codes.
  FixedText<16> AIssuerCd;
  int16_t SDatedYr{};  // default: the year of today
  FixedText<8> ABondId;
  FixedText<60> ABidName;
  FixedText<60> IssuerName;
  FixedText<60> ABondDesc;
  FixedText<16> AIssueTypCd;
  FixedText<16> APayAgtCd;
  FixedText<16> AHoldInstCd;
  FixedText<16> AUwCd;
  FixedText<16> AMinorUwCd;
  FixedText<16> ABondCounselCd;
  FixedText<16> AMinorBondCounselCd;
  FixedText<16> AFaCd;
  FixedText<16> AAccountantCd;
  FixedText<16> ARatingAgcy1Cd;
  FixedText<16> ARatingAgcy2Cd;
  FixedText<4> ABondRating1;
  FixedText<4> ABondRating2;
  FixedText<16> ABondInsurerCd;
  FixedText<16> ATrusteeCd;
  FixedText<16> AOther1Cd;
  FixedText<16> AOther2Cd;

  // Costs, credit enhancement and results.
  double NMinorUwCosts{};
  double NBondCounselCosts{};
  double NMinorBondCounselCosts{};
  double NFaCosts{};
  double NAccountantCosts{};
  double NRatingAgcy1Costs{};
  double NRatingAgcy2costs{};
  uint8_t SCredEnhRule{};  // default 1 (lump sum)
  double NCredEnhRate{};
  char ACredEnhTargetChar{};  // default 'N'
  double NLumpSumCredEnhFees{};
  double NBondElectionCosts{};
  double NPublicNoticePrepCosts{};
  double NOfficialStmtPrepCosts{};
  double NBondPrintingCosts{};
  double NTrusteeCosts{};
  FixedText<10> AOtherCostsDesc;
  double NOtherCosts{};
  double NTIC{};  // true interest cost, an annual fraction
  double NNIC{};  // net interest cost
  char ATICDtChar{};  // default 'S'
  double NArbYldLmt{};
  double NArbNIC{};
  double NTicRatePerPd{};  // work field of the TIC search

  // Dates, schedule parameters and totals.
  TDateRec DDatedDt{};
  TDateRec DDelivDt{};
  TDateRec D1stCpnDt{};  // anchor of the payment cycle
  TDateRec D1stPrinDt{};
  int32_t IRvDatedDtNum{};
  int32_t IRvDelivDtNum{};
  int32_t IRv1stCpnDtNum{};
  int32_t IRv1stPrinDtNum{};
  double I1stPrinPmtNum{};  // DateNumber form
  double IDelivDtNum{};
  double IDatedDtNum{};
  double I1stCpnDtNum{};
  TPmtFreq SDebtSvcPmtFreq{};   // default 3 (semiannual)
  TDayCountRule SDayCountRule{};  // default 0
  TPmtFreq SCompoundIntFreq{};  // default 3
  double SPdsPerYr{};          // default 2.0
  TDayCountStd AMSRBorSIADayCntStd{};  // default 'M'
  TRoundingRule SRoundingRule{};
  int16_t SDatedStubPd{};
  int16_t SDelivStubPd{};
  int16_t SMaxNumberOfPds{};
  int16_t SNumOfSeries{};  // rows 1..SNumOfSeries of MtyTable, at most 181
  int16_t SDatedDaysTilPseudoCpn{};
  int32_t SDelivDaysTilPseudoCpn{};
  int16_t SDaysInFullDatedStubPd{};  // default 180
  int16_t SDaysInFullDelivStubPd{};
  int16_t SPurchDaysTilPseudoCpn{};
  bool BLongDelivCpnSw{};
  bool BLongCpnSw{};
  int16_t SNumOfStubPds{};  // default 1
  int16_t SNumOfDeliveryStubPds{};
  int16_t SNumOfAccruedIntPds{};
  int16_t SBuyerDaysInDelivPd{};
  int16_t SSellerDaysInDelivPd{};
  int16_t SDelivPd{};
  double NPremiumDisc{};
  double NUWDisc{};
  double NTotOrigIssDisc{};
  double NTotAccrInt{};
  double NTotDebtSvc{};
  double NTotInt{};
  double NTotPrin{};
  double NTotAcctdIntToDeliv{};
  double NCredEnhDebtSvc{};
  double NCredEnhAccrdInt{};
  bool BVarRtSchdExistsSw{};
  int32_t ILastUsedRbtNum{};
  int32_t ILastUsedVarNum{};
  int32_t ILastUsedInvestNum{};
  int32_t IBondDenom{};  // default 5000

  // Sizing, spreads, call bookkeeping and further costs.
  double NTransfProceedsPen{};
  double NAddtlProceedsInEscrow{};
  double NCntgcyFund{};
  double NOtherCostsOfIssuance{};
  int16_t SSizingRule{};
  FixedText<16> ASizingPrj;
  double NPriorConstrCosts{};
  double NDebtSvcRsv{};
  int16_t SDebtSvcRsvRule{};
  double NGrossCapInt{};
  TDateRec DCapIntThruDt{};
  bool BCapIntAndPrinSw{};
  bool BNetFundCapIntSw{};
  double NConcessionsPer1000{};
  double NGenExpPer1000{};
  double NMgtFeePer1000{};
  double NTakeDownPer1000{};
  double NOtherTICCosts{};
  FixedText<4> AOldBondId;  // default three blanks
  bool BInvestSchdExistsSw{};
  bool BRbtTransExistsSw{};
  bool BAllocTransExistsSw{};
  double NAmtCalledAtPar{};
  double NAmtCalledAtCallPrice{};
  TDateRec DLastCallDt{};
  int32_t IRvLastCalledMtyDtNum{};
  int32_t IRvFirstCallDtNum{};  // default 22000101
  double NSignatureCoCosts{};
  double NHoldInstFees{};
  double NPayAgtFees{};
  double NOther1Costs{};
  double NOther2Costs{};

  // Spare columns of the bond master row and two work fields.
  int16_t SDumInt1{};
  double NDumNum1{};
  double NZeroCpnPrin{};  // work field: principal of the zero coupons
  double NTicTarget{};    // work field, default 1.0: target of the TIC search
  double NDumNum2{};
  int16_t SDumInt2{};
  double NDumNum3{};
  double NDumNum4{};
  double IDumLint4{};  // the integer column divided by 1000000
  TDateRec DDumDt1{};
  int32_t IDumLint1{};
  double NDumNum5{};
  double NDumNum6{};
  double NDumNum7{};
  TDateRec DDumDt5{};
  TDateRec DDumDt6{};
  int16_t SDumInt3{};
  int16_t SDumInt4{};
  bool LDumBool1{};
  FixedText<16> ADumCd1;
  bool LDumBool2{};
  bool LDumBool3{};  // call premium of a called zero coupon on its accreted value
  int32_t IDumLint2{};
  TDateRec DDumDt2{};
  bool LDumBool4{};  // default on: the saved call schedule has been set up
  FixedText<16> ADumCd4;
  FixedText<16> ADumCd2;
  FixedText<16> ADumCd3;
  double NUwExpPer1000{};
  bool LDumBool5{};
  int16_t SDumInt5{};  // default 1
  bool LDumBool6{};
  int32_t IDumLint5{};
  FixedText<16> ADumCd7;
  FixedText<16> ADumCd6;
  FixedText<16> ADumCd8;
  bool LDumBool8{};
  int16_t SDumInt8{};
  int32_t IDumLint6{};  // default 1
  bool Lv2DumBool1{};
  double NV2DumNum1{};
};

// The maturity table: parallel arrays indexed by series number 0 to 181;
// element i of every array belongs to maturity i.
struct TMaturityTable {
  template <typename T>
  using Rows = std::array<T, kMtyTableRows>;

  Rows<double> NPrincipal{};
  Rows<int16_t> ISeriesNum{};  // default: the row index
  Rows<TDateRec> DMtyDt{};
  Rows<int32_t> IRvMtyDtNum{};
  Rows<int16_t> SMtyPds{};
  Rows<int16_t> SMtyDaysInTail{};
  Rows<int16_t> SMtyFullDaysInTail{};
  Rows<TDateRec> DTermDt{};
  Rows<int32_t> IRvTermDtNum{};
  Rows<int16_t> STermPds{};
  Rows<int16_t> STermDaysInTail{};
  Rows<int16_t> STermFullDaysInTail{};
  Rows<TDateRec> DCallDt{};
  Rows<int32_t> IRvCallDtNum{};
  Rows<int16_t> SCallPds{};
  Rows<int16_t> SCallDaysInTail{};
  Rows<int16_t> SCallFulldaysInTail{};
  Rows<double> NCallPrice{};  // default 100.0 (percent of par)
  Rows<bool> BCallSw{};
  Rows<TDateRec> DDefeasDt{};
  Rows<int32_t> IRvDefeasDtNum{};
  Rows<int16_t> SDefeasPds{};
  Rows<int16_t> SDefeasDaysInTail{};
  Rows<int16_t> SDefeasFullDaysInTail{};
  Rows<double> NDumNum1{};
  Rows<FixedText<9>> ACusipNum{};
  Rows<double> NCpnRt{};  // a fraction: 0.05 is 5 percent
  Rows<double> NReofYld{};
  Rows<double> NReofPrice{};  // default 100.0
  Rows<double> NOrigIssDisc{};
  Rows<double> NTakeDownRate{};
  Rows<double> NAccretedValAtMty{};
  Rows<bool> BZeroCpnSw{};
  Rows<bool> BReofYldEnteredSw{};
  Rows<int32_t> IDenom{};  // default 5000
  Rows<double> NZeroPriceAtDeliv{};
  Rows<bool> BExclFromCredEnhSw{};
  Rows<bool> BDumInt1Sw{};
  Rows<uint8_t> SDumInt2{};
  Rows<bool> BAltCallSw{};
  Rows<TDateRec> DAltCallDt{};
  Rows<double> NAltCallPrice{};  // default 100.0
  // The saved call schedule: copies of the call fields.
  Rows<TDateRec> DSavedCallDt{};
  Rows<int16_t> SSavedCallPds{};
  Rows<int32_t> IRvSavedCallDtNum{};
  Rows<int16_t> SSavedCallDaysInTail{};
  Rows<int16_t> SSavedCallFulldaysInTail{};
  Rows<bool> BSavedCallSw{};
  Rows<double> NSavedCallPrice{};  // default 100.0
};

// The image of one stored debt-service row and the issue's fee slots.
struct TDebtSvcRow {
  template <typename T>
  using Slots = std::array<T, kFeeSlotCount + 1>;  // slot k is element k

  TDateRec DDt{};  // not reset by InitDebtSvcWork
  double NDtNum{};
  int32_t IRvDtNum{};
  int16_t SPdsToPmt{};
  int16_t SDaysInTail{};
  int16_t SFullDaysInTail{};
  double NPrnPmt{};
  double NIntPmt{};
  double NCredEnhPmt{};
  double NVarIntRt{};
  double NTotDebtSvc{};
  bool BNoPurgeSw{};
  int32_t IVarNum{};  // not reset by InitDebtSvcWork
  int16_t SSimpIntDays{};
  int16_t SSimpIntDaysInFullPd{};

  // Fee slots 1 to 5.
  Slots<int32_t> SFeePd{};  // default 1
  Slots<FixedText<60>> AFeeDesc{};
  Slots<FixedText<8>> AFeeTypCd{};  // "ADMIN", "REMARK", "PAYAGT", "TRUSTEE", "RATING"
  Slots<double> NFeePct{};          // a fraction
  Slots<FixedText<8>> AFeeCalcBasis{};
  Slots<bool> BFeeInclSw{};  // default on
  Slots<int32_t> IFeeSeqNum{};

  double NAdminFee{};
  double NRemarkFee{};
  double NTrusteeFee{};
  double NPayAgtFee{};
  double NRatingFee{};
  int32_t SFeeCount{};  // fee slots in use, 0 to 5
  bool BFeesCombinedSw{};  // more than five fee types: slot 5 holds the rest
  double NDumNum3{};
  FixedText<16> ADumCd2;
};

extern thread_local TIssueHdr IssueHdr;
extern thread_local TMaturityTable MtyTable;
extern thread_local TDebtSvcRow DebtSvcRow;

// The date of the last reading of the organisation name and its DateKey.
// The settings reader sets both; CurrentToday() fills them from the clock
// when Today is still zero. ResetWorkingRecords() zeroes them too, so each
// request starts from the clock's date, not from a date stamped days ago.
extern constinit thread_local TDateRec Today;
extern constinit thread_local int32_t TodayKey;

// Today, first filled (with TodayKey) from the local clock when its year is
// still 0, so that callers never see a zero date.
const TDateRec& CurrentToday();

// Resets IssueHdr and all 182 rows of MtyTable to their defaults: every
// date the empty date, SDatedYr the year of CurrentToday(), and the other
// defaults named in the record comments above.
void InitIssue();

// Resets DebtSvcRow. Always: the date forms, period, tail days, payments,
// variable rate, total, purge switch and simple-interest days to 0 or off.
// With Full also the fee slots (SFeePd 1, BFeeInclSw on, all else 0 or
// empty), the five fee columns, NDumNum3, ADumCd2, SFeeCount and
// BFeesCombinedSw. DDt and IVarNum always keep their values.
void InitDebtSvcWork(bool Full);

// "<AIssuerCd>-<SDatedYr>-<ABondId>" of IssueHdr, nothing trimmed; at most
// 255 characters. The form of the stored bond-key text columns.
std::string BondKeyText();

// Today's local date and the hour and minute of the local time of day.
void GetToday(TDateRec& D, int32_t& Hour, int32_t& Minute);

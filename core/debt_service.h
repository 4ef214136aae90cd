// The debt-service engine: turns the issue in IssueHdr and MtyTable into
// its debt service by payment period (PeriodDebtSvc), the calls that fall
// between payment dates (CallGroups), the accretion of its zero-coupon
// maturities (core/accretion.h) and the totals NTotDebtSvc, NTotInt and,
// under credit-enhancement rules 2 to 4, NLumpSumCredEnhFees.
//
// Periods. Period numbers count payment periods (IssueHdr.SDebtSvcPmtFreq)
// from the dated date: period 1 holds the dated date and period
// SNumOfStubPds (N) ends on the first coupon date. The first N periods are
// the stub; its first period holds SDatedDaysTilPseudoCpn of
// SDaysInFullDatedStubPd days and the whole stub's interest is paid at the
// end of period N. A full period's interest of a maturity is
// i = NPrincipal * NCpnRt / SPdsPerYr. The period numbers and day counts of
// the records are used as stored; the engine never recomputes them.
//
// What is paid where, maturity by maturity:
//  - current interest, not called (or calls ignored): i in every period
//    from N + 1 to SMtyPds, the stub's interest in period N, principal in
//    SMtyPds;
//  - current interest, called on a payment date: the same up to SCallPds,
//    and NPrincipal * NCallPrice / 100 in SCallPds;
//  - called between payment dates: interest up to SCallPds - 1 and a call
//    group (below) in place of period SCallPds;
//  - zero coupon (IsZeroCouponMaturity): its maturity value (or, when it is
//    called while accreting, the amount paid at the call) in SMtyPds (or in
//    the call period); when its term period STermPds lies after SMtyPds it
//    pays V * c / m in each period after SMtyPds and V in STermPds.
//
// Scenarios prepare the call fields first: 0 restores the stored calls from
// the saved call schedule; 1 and 2 put each maturity's defeasance date,
// period and tail days in place of its call at a price of 100, called when
// it is called in the database (BSavedCallSw). Scenario 2 in addition pays
// nothing in a called maturity's call period (its call group is still made,
// without amounts). The call fields keep what the scenario made of them.
// A maturity called in the database that has no defeasance date
// (HasDefeasanceDate false) keeps its stored call under scenarios 1 and 2
// as well, call price included, and is scheduled as under scenario 0 (see
// MaturityScenario): it is taken as paid at its call date.
//
// Credit enhancement (TCredEnhRule): 1 a lump sum, the issue's stored
// NLumpSumCredEnhFees, put in PeriodDebtSvc[0] and kept out of NTotDebtSvc;
// 2 each period NCredEnhRate times its debt service; 3 each period
// NCredEnhRate times the principal outstanding after the period's
// maturities; 4 each period NCredEnhRate. Call groups are charged likewise.
// Any other rule charges nothing.
//
// Threading: PeriodDebtSvc and CallGroups are thread_local, like the issue
// records.
//
// Errors: before scheduling, BuildDebtService checks the values it uses to
// address the period table (see ValidateLoadedIssue) and raises ECalcError
// for one that lies outside it; a zero divisor met while scheduling also
// raises ECalcError. After an error the results are incomplete and must not
// be shown.
#pragma once

#include <array>
#include <cstdint>

#include "core/accretion.h"
#include "core/dates.h"

// The credit-enhancement rule of an issue (IssueHdr.SCredEnhRule).
using TCredEnhRule = uint8_t;

// Element p (1..SMaxNumberOfPds): the debt service paid at the end of
// period p. Element 0: the lump-sum fee under credit-enhancement rule 1.
extern constinit thread_local TPeriodAmounts PeriodDebtSvc;

// Up to 20 call dates between payment dates; entries 1 to 20 (element 0 of
// each array is unused). The date, period and tail days of an entry are
// those of the maturity added last to it.
inline constexpr int kMaxCallGroups = 20;
struct TCallGroups {
  template <typename T>
  using Entries = std::array<T, kMaxCallGroups + 1>;

  Entries<int32_t> ICallDtNum{};         // the call date as a DateKey; 0 when unused
  Entries<TDateRec> DCallDt{};
  Entries<int16_t> SCallPds{};           // the period holding the call date
  Entries<int16_t> SCallDaysInTail{};    // days of that period up to the call
  Entries<int16_t> SCallFulldaysInTail{};  // days of the full period
  Entries<double> NCredEnhFee{};
  Entries<double> NCallInt{};            // interest paid at the call date
  Entries<double> NRedemption{};         // principal paid at the call date
  Entries<double> NCallCpnRt{};          // coupon rate of the maturity added last
  int16_t SNumOfCallGroups{};            // entries in use, at most 20
  bool BCallGroupsSw{};                  // a maturity was added since clearing
};
extern constinit thread_local TCallGroups CallGroups;

// Computes PeriodDebtSvc, CallGroups, MtyAccretion/PeriodAccretion,
// NTotDebtSvc, NTotInt (NTotDebtSvc - NTotPrin, so fees, premiums and
// accreted interest included) and, under rules 2 to 4, NLumpSumCredEnhFees
// (the fees charged; 0 with NoCredEnhFees). Scenario 0, 1 or 2 (see above;
// any other value leaves the call fields as they stand). IgnoreCalls
// schedules every maturity to its maturity as if not called. NoCredEnhFees
// charges no periodic fees. NTotPrin is read, never changed.
void BuildDebtService(uint8_t Scenario, bool IgnoreCalls, TCredEnhRule CredEnhRule, bool NoCredEnhFees);

// True when any maturity 1 to SNumOfSeries is called in the database
// (BSavedCallSw), whatever a scenario did to BCallSw.
bool AnyMaturityCalled();

// Checks the values of the issue that the engine uses to address the period
// and maturity tables, as the call fields now stand: SNumOfSeries 0..181,
// SMaxNumberOfPds 0..481, SPdsPerYr positive when there are maturities;
// per maturity SMtyPds at most 481; a zero coupon's SMtyPds and STermPds
// 1..481; a called maturity's SCallPds 1..481 (unless IgnoreCalls).
// Raises ECalcError naming the first value out of range.
void ValidateLoadedIssue(bool IgnoreCalls);

// True when maturity Row has a defeasance date: a valid date after the
// empty date 1920-01-01.
bool HasDefeasanceDate(int16_t Row);

// The scenario by which maturity Row is scheduled (and split by
// AccumulateSeriesPayments) under the run's Scenario: 0 for a maturity
// called in the database without a defeasance date under scenarios 1 and
// 2, which is paid at its call as under scenario 0; else Scenario.
uint8_t MaturityScenario(int16_t Row, uint8_t Scenario);

// Steps of BuildDebtService, exposed for it and for tests.
void ClearCallGroups();
void UseSecondCallSchedule();
void UseDefeasanceAsCall();
void AddRowInterestSchedule(int16_t Row);
void AddCalledRowSchedule(int16_t Row, uint8_t Scenario);
void AddToCallGroup(int16_t Row, uint8_t Scenario);
void CallGroupCredEnhFees(TCredEnhRule CredEnhRule, bool NoCredEnhFees);
void AddCallGroupsToTotal(bool NoCredEnhFees);

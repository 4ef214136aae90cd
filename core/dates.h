// Module dlldate: the calendar arithmetic of the core.
//
// A date is a TDateRec (year, month, day). Two numeric forms travel with it:
//   DateNumber  Month * 1000000 + Day * 10000 + Year (1 March 2005 is
//               3012005), held as a double or a 32-bit integer;
//   DateKey     Year * 10000 + Month * 100 + Day (YYYYMMDD), the sortable
//               form the database's ...DtNum columns hold.
// Its text is "MM/DD/YYYY". The empty date 1920-01-01 is what every
// initialiser writes; it is not a valid date. Valid years run 1921..2399.
//
// Day counts come in three bases, chosen by the day-count code
// (TDayCountRule), passed as `Basis`:
//   0        30/360 with the SIA month-end rules. On copies of the two
//            dates, in this order: (a) both the last day of February ->
//            Later's day becomes 30; (b) Earlier the last day of February
//            -> Earlier's day becomes 30; (c) Later's day 31 and Earlier's
//            day 30 or 31 -> Later's day becomes 30; (d) Earlier's day above
//            30 becomes 30. Then years * 360 + months * 30 + days.
//   2        30-day months with no month-end rule (shown as ACT/360).
//   1, 3, *  actual days. The serial behind them treats every fourth year
//            as a leap year (2100 included), which equals the Gregorian
//            calendar from 1901 to 2099.
//
// Payment frequencies (TPmtFreq) index the tables PeriodsPerYear,
// MonthsPerPeriod and DaysPerPeriod. Codes 0, 6, 7 and 8 step by fixed runs
// of 28, 35, 7 and 14 calendar days; codes 1 to 5 and 9 step by months
// (5 and 9 by whole years). Code 10 is a table entry holding zeros: no
// frequency. Codes come from the low byte of a column, so any value 0..255
// can arrive: every routine ends and stays within its tables whatever the
// code, and a code above 10 behaves as code 10 (see each routine).
//
// Thread safety: every routine works on its arguments only, except that
// DaysInMonth is per-thread working state (thread_local); routines that
// read it fill it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A calendar date; copied by value. Value-initialised it is 0/0/0, which
// is no date; the core's "empty" date is EmptyDate().
struct TDateRec {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;

  friend bool operator==(const TDateRec&, const TDateRec&) = default;
};

using TPmtFreq = uint8_t;       // payment or compounding frequency code
using TDayCountRule = uint8_t;  // 0 30/360 SIA, 1 ACT/ACT, 2 ACT/360, 3+ Act/365
using TDayCountStd = char;      // 'M' MSRB (the default), 'S' SIA
using TRoundingRule = uint8_t;  // 0 shown as 4/3, any other as 7/6

// The two characters of TDayCountStd: 'S' for SIA, 'M' for MSRB.
inline constexpr char kDayCountStdChars[] = "SM";

// Number of entries of the frequency tables (codes 0..10).
inline constexpr int kPmtFreqTableSize = 11;
// The code with no frequency; any code above it is treated as it.
inline constexpr TPmtFreq kNoPmtFreq = 10;

// Indexed by codes 0..10 only. Index them with PmtFreqIndex(code) when the
// code comes from outside.
extern const int16_t PeriodsPerYear[kPmtFreqTableSize];
extern const int16_t MonthsPerPeriod[kPmtFreqTableSize];
extern const int16_t DaysPerPeriod[kPmtFreqTableSize];

// The table index of a code: the code itself for 0..10, 10 for any other.
inline int PmtFreqIndex(TPmtFreq freq) { return freq < kPmtFreqTableSize ? freq : kNoPmtFreq; }

// True for the codes that define a frequency (0..9). A caller stepping
// through a schedule with NextPaymentDate or AddPeriods must check this
// first: a code without a frequency leaves the date where it is.
inline bool IsPmtFreqDefined(TPmtFreq freq) { return freq < kNoPmtFreq; }

// True for the day-step codes 0, 6, 7 and 8.
bool IsDayStepFreq(TPmtFreq freq);

// Month lengths of the year last passed to SetDaysInMonths: index 1..12
// (index 0 is unused and stays 0). Per thread.
extern constinit thread_local int16_t DaysInMonth[13];

// The empty date 1920-01-01.
constexpr TDateRec EmptyDate() { return TDateRec{1920, 1, 1}; }

// D moved by Days calendar days (negative moves back), Gregorian calendar
// for years 1600..3999. A D that is no calendar date (month 13, day 0, a
// year outside that range), or a result outside the range, gives 0/0/0.
void AddDays(TDateRec& D, int32_t Days);

// Divisible by 4 and, when divisible by 100, also by 400.
bool IsLeapYear(int32_t Year);

// Fills DaysInMonth[1..12] for Year: February 29 when IsLeapYear(Year).
void SetDaysInMonths(int16_t Year);

// True when D.Day equals the length of D.Month (1..12) in D.Year; false
// for any other month. Fills DaysInMonth for D.Year.
bool IsLastDayOfMonth(const TDateRec& D);

// True when 1 <= Month <= 12, 1921 <= Year <= 2399 and Day is not above the
// month's length in that year. A day of 0 or below is accepted.
bool IsValidDate(const TDateRec& D);

// N := the DateNumber of D (also returned).
double DateRecToNumber(const TDateRec& D, double& N);
double DateRecToNumber(const TDateRec& D);

// When N >= 1.0: n := N rounded (ties to even); Year := n mod 10000,
// Month := n div 1000000, Day := (n mod 1000000) div 10000. When N < 1.0,
// N is not a number, or N is too large for its month to fit 32 bits
// (>= 2147483648000000), D is left as it was.
void NumberToDateRec(TDateRec& D, double N);

// Key := the DateKey of the DateNumber N (also returned).
int32_t DateNumberToKey(int32_t N, int32_t& Key);
int32_t DateNumberToKey(int32_t N);

// Key := the DateKey of D, made through its DateNumber (also returned). A D
// whose DateNumber passes the 32-bit range (a month above 2146) is taken at
// that range's limit.
int32_t DateRecToKey(const TDateRec& D, int32_t& Key);
int32_t DateRecToKey(const TDateRec& D);

// The date text of a DateNumber: N written right-aligned in eight
// characters with no decimals, then cut as MM/DD/YYYY; only blanks of the
// month turn into "0" (N = 0 gives "00/  /   0"). S is cut to MaxLen.
void DateNumberToText(double N, std::string& S, std::size_t MaxLen = 255);
std::string DateNumberToText(double N);

// The date text of D, cut to MaxLen.
void DateRecToShortText(const TDateRec& D, std::string& S, std::size_t MaxLen = 255);
// The date text of D ("01/01/1920" for the empty date).
std::string DateRecToText(const TDateRec& D);

// Day number counted from 1920. 0 when Year < 1920. Basis 0 or 2:
// (Year - 1920) * 360 + Month * 30 + Day, the day as it is. Other bases:
// y := Year - 1920; y * 365 + y div 4 + days before Month in a common year
// (0 for a month outside 1..12) + Day, less 1 when y mod 4 = 0 and
// Month <= 2. So 1920-01-01 is 31 on a 30-day basis and 0 on an actual one.
double DaySerial(const TDateRec& D, uint8_t Basis);

// Days from Earlier to Later on Basis (negative when Later precedes
// Earlier); 0 for equal dates. See the basis rules at the top.
double DaysBetween(const TDateRec& Later, const TDateRec& Earlier, uint8_t Basis);

// True when D is a payment date of the cycle anchored at Ref.
// Day-step codes: the actual-day count from Ref to D, rounded, is a
// multiple of the step (either direction). Other codes: first a month
// condition on m := |D.Month - Ref.Month| (years not compared): code 2 m
// multiple of 3, code 3 multiple of 6, code 4 m = 0, others none. Then true
// when the days are equal, or when D is the last day of its month and
// either Ref is the last day of its month or D lies in February and Ref's
// day is 28 or more.
bool IsOnPaymentCycle(const TDateRec& D, const TDateRec& Ref, TPmtFreq Freq);

// D := the next payment date after D of the cycle anchored at Ref.
// Day-step codes step from Ref (or, when D precedes Ref, from Ref's month
// and day in the year before D's year; February 29 there becomes February
// 28 in a common year). Month codes: Ref itself when D precedes Ref; else
// the cycle month at or after D with Ref's day, lowered to the month's
// length; with EndOfMonth = 1 a Ref on its month's last day (or on
// February 28) gives month-end results. A result equal to D that is on the
// cycle moves on one period. Codes 5 and 9 step by years. A code with no
// frequency (10 and above) leaves D unchanged; so does a month code when D
// does not precede Ref and D's or Ref's month lies outside 1..12. Day-step
// results outside the calendar range (or a D or Ref that is no calendar
// date) give 0/0/0, as AddDays does.
void NextPaymentDate(TDateRec& D, const TDateRec& Ref, TPmtFreq Freq, uint8_t EndOfMonth);

// Periods := the payment periods from Start to End, counted on 30/360 SIA
// whatever the basis: days := DaysBetween(End, Start, 0),
// p := DaysPerPeriod[Freq]. days > 0: days div p, plus 1 for a partial
// period; a whole number of periods gains 1 more when End's day is 31 and
// Start's 30, or Start is February 28 or 29 and End's day is after Start's.
// days <= 0: days / p rounded down (-1 for -1 to -p days). A code with no
// period length (10 and above) gives 0. Counts beyond 16 bits are clamped.
void CountPeriods(const TDateRec& Start, const TDateRec& End, int16_t& Periods, TPmtFreq Freq);
int16_t CountPeriods(const TDateRec& Start, const TDateRec& End, TPmtFreq Freq);

// D moved by N payment periods. Day-step codes: N * step calendar days
// (AddDays). Other codes: N div q years and (N mod q) * round(12 / q)
// months, q := PeriodsPerYear[Freq], the day kept and then lowered to the
// month's length; with EndOfMonth = 1, when D's day was its month's last
// day (measured in the new year) or D was February 28, the result is the
// new month's last day. 2005-01-31 + 1 semiannual is 2005-07-31;
// 2005-08-31 + 1 is 2006-02-28. A code with no periods per year (10 and
// above) leaves D unchanged; a D month outside 1..12 keeps its day.
void AddPeriods(TDateRec& D, int16_t N, TPmtFreq Freq, uint8_t EndOfMonth);

// The days of the payment period that ends at D: DaysPerPeriod[Freq] on
// bases 0 and 2; 365 on basis 3 with a yearly code (4); otherwise the days
// on Basis from the previous cycle date (AddPeriods(D, -1, Freq,
// EndOfMonth := Basis)) to D. 0 for a code with no frequency.
int16_t DaysInPeriod(const TDateRec& D, TPmtFreq Freq, TDayCountRule Basis);

// The month's place in the fiscal year that starts in FirstMonth, and the
// fiscal year, named by the calendar year in which it ends. With FirstMonth
// 7, July 2005 is month 1 of 2006; with FirstMonth 1 nothing changes.
void FiscalMonthYear(int16_t FirstMonth, int16_t Month, int16_t Year, int16_t& FiscalMonth,
                     int16_t& FiscalYear);

// The calculation-basis text shown for an issue: standard, day count,
// frequency and rounding texts joined ("MSRB  30/360 SEMI 4/3" for the
// defaults). PdsPerYr has no effect.
std::string CalcBasisText(TPmtFreq Freq, TDayCountRule DayCount, TDayCountStd Std,
                          TRoundingRule Rounding, double PdsPerYr);

#include "core/dates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/calendar/calendar.h"

const int16_t PeriodsPerYear[kPmtFreqTableSize] = {13, 12, 4, 2, 1, 1, 10, 52, 26, 1, 0};
const int16_t MonthsPerPeriod[kPmtFreqTableSize] = {0, 1, 3, 6, 12, 0, 1, 1, 1, 0, 0};
const int16_t DaysPerPeriod[kPmtFreqTableSize] = {28, 30, 90, 180, 360, 360, 35, 7, 14, 1, 0};

thread_local int16_t DaysInMonth[13] = {};

namespace {

constexpr int32_t kFirstValidYear = 1921;
constexpr int32_t kLastValidYear = 2399;
constexpr int32_t kSerialBaseYear = 1920;

// Days before each month in a common year, months 1..12.
constexpr int32_t kCumDays[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsMonth(int64_t month) { return month >= 1 && month <= 12; }

// Month length by the Gregorian rule; the caller passes a month 1..12.
int32_t MonthLength(int64_t year, int64_t month) {
  static constexpr int32_t kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kLengths[month];
}

// Same as SetDaysInMonths, but for the full-width year of a TDateRec:
// narrowing a year to 16 bits first could pick another year's February.
void FillDaysInMonth(int64_t year) {
  for (int month = 1; month <= 12; ++month) {
    DaysInMonth[month] = static_cast<int16_t>(MonthLength(year, month));
  }
}

// Whole-number rounding of the calculations: nearest, ties to even.
int64_t RoundToInt64(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

int16_t ClampToInt16(int64_t value) {
  if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(value);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The fixed run of a day-step code; 0 for the others.
int32_t DayStep(TPmtFreq freq) {
  switch (freq) {
    case 0: return 28;
    case 6: return 35;
    case 7: return 7;
    case 8: return 14;
    default: return 0;
  }
}

// "Lowering the day one at a time until the date is valid" never ends for
// a year outside the valid range; stopping at the month's calendar length
// gives the same day inside the range and ends everywhere. A month outside
// 1..12 (only from a date that was none to begin with) keeps its day.
void LowerDayToMonthLength(TDateRec& d) {
  if (!IsMonth(d.Month)) return;
  const int32_t length = MonthLength(d.Year, d.Month);
  if (d.Day > length) d.Day = length;
}

bool Precedes(const TDateRec& a, const TDateRec& b) {
  if (a.Year != b.Year) return a.Year < b.Year;
  if (a.Month != b.Month) return a.Month < b.Month;
  return a.Day < b.Day;
}

bool IsLastDayOfFebruary(const TDateRec& d) { return d.Month == 2 && IsLastDayOfMonth(d); }

platform::CivilDate ToCivil(const TDateRec& d) { return {d.Year, d.Month, d.Day}; }
TDateRec FromCivil(const platform::CivilDate& c) { return {c.year, c.month, c.day}; }

// Next date of a run of `step` days, compared by DateKey: from Ref when D
// is on or after it, else from Ref's month and day in the year before D's.
// The first grid date after D is found by division rather than by stepping,
// so a far-off Ref costs nothing and a Ref that is no date cannot loop.
void NextDayStepDate(TDateRec& D, const TDateRec& Ref, int32_t step) {
  const int32_t d_key = DateRecToKey(D);
  const int32_t ref_key = DateRecToKey(Ref);
  if (d_key == ref_key) {
    AddDays(D, step);
    return;
  }
  TDateRec anchor = Ref;
  if (d_key < ref_key) {
    const int64_t year = static_cast<int64_t>(D.Year) - 1;
    if (year < platform::kCalendarFirstYear || year > platform::kCalendarLastYear) {
      D = {};
      return;
    }
    anchor.Year = static_cast<int32_t>(year);
    // Ref on February 29 with a common year before D's: start on the 28th.
    LowerDayToMonthLength(anchor);
  }
  const std::optional<int64_t> a = platform::CalendarDayNumber(ToCivil(anchor));
  const std::optional<int64_t> d = platform::CalendarDayNumber(ToCivil(D));
  if (!a || !d) {
    D = {};
    return;
  }
  const int64_t steps = FloorDiv(*d - *a, step) + 1;
  D = FromCivil(platform::CalendarDateOf(*a + steps * step));
}

}  // namespace

bool IsDayStepFreq(TPmtFreq freq) { return DayStep(freq) != 0; }

void AddDays(TDateRec& D, int32_t Days) {
  D = FromCivil(platform::AddCalendarDays(ToCivil(D), Days));
}

bool IsLeapYear(int32_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

void SetDaysInMonths(int16_t Year) { FillDaysInMonth(Year); }

bool IsLastDayOfMonth(const TDateRec& D) {
  FillDaysInMonth(D.Year);
  return IsMonth(D.Month) && D.Day == DaysInMonth[D.Month];
}

bool IsValidDate(const TDateRec& D) {
  if (!IsMonth(D.Month) || D.Year < kFirstValidYear || D.Year > kLastValidYear) return false;
  return D.Day <= MonthLength(D.Year, D.Month);
}

double DateRecToNumber(const TDateRec& D, double& N) {
  N = static_cast<double>(D.Month) * 1000000.0 + static_cast<double>(D.Day) * 10000.0 +
      static_cast<double>(D.Year);
  return N;
}

double DateRecToNumber(const TDateRec& D) {
  double n = 0;
  return DateRecToNumber(D, n);
}

void NumberToDateRec(TDateRec& D, double N) {
  // The upper bound keeps the month within 32 bits (and rejects infinity);
  // NaN fails the first comparison.
  if (!(N >= 1.0) || !(N < 2147483648000000.0)) return;
  const int64_t n = RoundToInt64(N);
  D.Year = static_cast<int32_t>(n % 10000);
  D.Month = static_cast<int32_t>(n / 1000000);
  D.Day = static_cast<int32_t>((n % 1000000) / 10000);
}

int32_t DateNumberToKey(int32_t N, int32_t& Key) {
  const int32_t month = N / 1000000;
  const int32_t day = (N / 10000) % 100;
  const int32_t year = N % 10000;
  Key = year * 10000 + month * 100 + day;
  return Key;
}

int32_t DateNumberToKey(int32_t N) {
  int32_t key = 0;
  return DateNumberToKey(N, key);
}

int32_t DateRecToKey(const TDateRec& D, int32_t& Key) {
  double n = DateRecToNumber(D);
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (n < kMin) n = kMin;
  if (n > kMax) n = kMax;
  return DateNumberToKey(static_cast<int32_t>(n), Key);
}

int32_t DateRecToKey(const TDateRec& D) {
  int32_t key = 0;
  return DateRecToKey(D, key);
}

void DateNumberToText(double N, std::string& S, std::size_t MaxLen) {
  // Wide enough for any double in "%8.0f" (about 310 characters at most).
  char field[400];
  if (N >= 0.0 && N < 100000000.0 && !std::signbit(N) && N == std::floor(N)) {
    // A whole number of at most eight digits, every date's number: the
    // digits right-aligned in eight places, exactly as "%8.0f" writes them,
    // without the cost of the general formatter.
    int64_t v = static_cast<int64_t>(N);
    int at = 8;
    field[at] = '\0';
    do {
      field[--at] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (at > 0) field[--at] = ' ';
  } else {
    std::snprintf(field, sizeof field, "%8.0f", N);
  }
  std::string out = "0000000000";
  out[0] = field[0] == ' ' ? '0' : field[0];
  out[1] = field[1] == ' ' ? '0' : field[1];
  out[2] = '/';
  out[3] = field[2];
  out[4] = field[3];
  out[5] = '/';
  for (int i = 0; i < 4; ++i) out[6 + i] = field[4 + i];
  if (out.size() > MaxLen) out.resize(MaxLen);
  S = out;
}

std::string DateNumberToText(double N) {
  std::string s;
  DateNumberToText(N, s);
  return s;
}

void DateRecToShortText(const TDateRec& D, std::string& S, std::size_t MaxLen) {
  DateNumberToText(DateRecToNumber(D), S, MaxLen);
}

std::string DateRecToText(const TDateRec& D) { return DateNumberToText(DateRecToNumber(D)); }

double DaySerial(const TDateRec& D, uint8_t Basis) {
  if (D.Year < kSerialBaseYear) return 0;
  // 64-bit throughout: a year or day from a damaged row must not overflow.
  const int64_t y = static_cast<int64_t>(D.Year) - kSerialBaseYear;
  if (Basis == 0 || Basis == 2) {
    return static_cast<double>(y * 360 + static_cast<int64_t>(D.Month) * 30 + D.Day);
  }
  int64_t serial = y * 365 + y / 4 + (IsMonth(D.Month) ? kCumDays[D.Month] : 0) + D.Day;
  if (y % 4 == 0 && D.Month <= 2) serial -= 1;
  return static_cast<double>(serial);
}

double DaysBetween(const TDateRec& Later, const TDateRec& Earlier, uint8_t Basis) {
  if (Later == Earlier) return 0;
  if (Basis != 0) return DaySerial(Later, Basis) - DaySerial(Earlier, Basis);

  TDateRec later = Later;
  TDateRec earlier = Earlier;
  const bool earlier_feb_end = IsLastDayOfFebruary(earlier);
  if (earlier_feb_end && IsLastDayOfFebruary(later)) later.Day = 30;
  if (earlier_feb_end) earlier.Day = 30;
  if (later.Day == 31 && (earlier.Day == 30 || earlier.Day == 31)) later.Day = 30;
  if (earlier.Day > 30) earlier.Day = 30;
  const int64_t days = (static_cast<int64_t>(later.Year) - earlier.Year) * 360 +
                       (static_cast<int64_t>(later.Month) - earlier.Month) * 30 +
                       (static_cast<int64_t>(later.Day) - earlier.Day);
  return static_cast<double>(days);
}

bool IsOnPaymentCycle(const TDateRec& D, const TDateRec& Ref, TPmtFreq Freq) {
  if (const int32_t step = DayStep(Freq); step != 0) {
    return RoundToInt64(DaysBetween(D, Ref, 1)) % step == 0;
  }
  const int64_t m = std::abs(static_cast<int64_t>(D.Month) - Ref.Month);
  if (Freq == 2 && m % 3 != 0) return false;
  if (Freq == 3 && m % 6 != 0) return false;
  if (Freq == 4 && m != 0) return false;

  if (D.Day == Ref.Day) return true;
  if (!IsLastDayOfMonth(D)) return false;
  return IsLastDayOfMonth(Ref) || (D.Month == 2 && Ref.Day >= 28);
}

void NextPaymentDate(TDateRec& D, const TDateRec& Ref, TPmtFreq Freq, uint8_t EndOfMonth) {
  if (!IsPmtFreqDefined(Freq)) return;
  if (const int32_t step = DayStep(Freq); step != 0) {
    NextDayStepDate(D, Ref, step);
    return;
  }

  if (Precedes(D, Ref)) {
    D = Ref;
    return;
  }
  // Beyond here every month count below stays within 1..24 and each loop
  // runs at most twelve times.
  if (!IsMonth(D.Month) || !IsMonth(Ref.Month)) return;

  // Codes 5 and 9 carry no month step; stepping them by years, as AddPeriods
  // does, keeps the result after D (a zero step would give Ref's day in
  // D's own month, which can lie before D).
  const int32_t s = MonthsPerPeriod[Freq] > 0 ? MonthsPerPeriod[Freq] : 12;
  const TDateRec passed = D;
  int64_t year = D.Year;
  int32_t month;
  if (D.Month == Ref.Month && D.Day < Ref.Day) {
    month = Ref.Month;
  } else if (D.Month >= Ref.Month) {
    month = Ref.Month + s;
    while (month < D.Month) month += s;
    if (D.Day > Ref.Day && month == D.Month) month += s;
  } else {
    month = Ref.Month;
    while (month - s >= D.Month) month -= s;
    if (D.Day >= Ref.Day && month == D.Month) month += s;
  }
  if (month > 12) {
    month -= 12;
    year += 1;
  }
  TDateRec result{static_cast<int32_t>(year), month, Ref.Day};
  LowerDayToMonthLength(result);

  if (EndOfMonth == 1) {
    FillDaysInMonth(result.Year);
    if (Ref.Day == DaysInMonth[Ref.Month] || (Ref.Month == 2 && Ref.Day == 28)) {
      result.Day = DaysInMonth[result.Month];
    }
  }

  if (result == passed && IsOnPaymentCycle(passed, Ref, Freq)) {
    result = passed;
    AddPeriods(result, 1, Freq, EndOfMonth);
  }
  D = result;
}

void CountPeriods(const TDateRec& Start, const TDateRec& End, int16_t& Periods, TPmtFreq Freq) {
  const int64_t days = RoundToInt64(DaysBetween(End, Start, 0));
  const int64_t p = DaysPerPeriod[PmtFreqIndex(Freq)];
  if (p <= 0) {
    Periods = 0;
    return;
  }
  int64_t periods;
  if (days > 0) {
    periods = days / p;
    if (days % p > 0) {
      ++periods;
    } else if ((End.Day == 31 && Start.Day == 30) ||
               (Start.Month == 2 && (Start.Day == 28 || Start.Day == 29) && End.Day > Start.Day)) {
      ++periods;
    }
  } else {
    periods = FloorDiv(days, p);
  }
  Periods = ClampToInt16(periods);
}

int16_t CountPeriods(const TDateRec& Start, const TDateRec& End, TPmtFreq Freq) {
  int16_t periods = 0;
  CountPeriods(Start, End, periods, Freq);
  return periods;
}

void AddPeriods(TDateRec& D, int16_t N, TPmtFreq Freq, uint8_t EndOfMonth) {
  if (N == 0) return;
  if (const int32_t step = DayStep(Freq); step != 0) {
    AddDays(D, static_cast<int32_t>(N) * step);
    return;
  }
  const int32_t q = PeriodsPerYear[PmtFreqIndex(Freq)];
  if (q <= 0) return;

  const TDateRec passed = D;
  int64_t year = static_cast<int64_t>(D.Year) + N / q;
  int64_t month = D.Month;
  if (const int32_t r = N % q; r != 0) {
    month += static_cast<int64_t>(r) * RoundToInt64(12.0 / q);
  }
  if (month < 1) {
    month += 12;
    year -= 1;
  } else if (month > 12) {
    month %= 12;
    year += 1;
  }
  // A year from a damaged row may pass 32 bits; it wraps rather than
  // overflowing, and such a date is no valid date either way.
  TDateRec result{static_cast<int32_t>(year), static_cast<int32_t>(month), D.Day};
  LowerDayToMonthLength(result);

  if (EndOfMonth == 1 && IsMonth(result.Month)) {
    FillDaysInMonth(result.Year);
    const bool passed_at_month_end = IsMonth(passed.Month) && passed.Day == DaysInMonth[passed.Month];
    if (passed_at_month_end || (passed.Month == 2 && passed.Day == 28)) {
      result.Day = DaysInMonth[result.Month];
    }
  }
  D = result;
}

int16_t DaysInPeriod(const TDateRec& D, TPmtFreq Freq, TDayCountRule Basis) {
  if (Basis == 0 || Basis == 2) return DaysPerPeriod[PmtFreqIndex(Freq)];
  if (Basis == 3 && Freq == 4) return 365;
  TDateRec previous = D;
  AddPeriods(previous, -1, Freq, Basis);
  return ClampToInt16(RoundToInt64(DaysBetween(D, previous, Basis)));
}

void FiscalMonthYear(int16_t FirstMonth, int16_t Month, int16_t Year, int16_t& FiscalMonth,
                     int16_t& FiscalYear) {
  const int32_t first = FirstMonth;
  const int32_t month = Month;
  const int32_t year = Year;
  FiscalMonth = static_cast<int16_t>(first <= month ? month - first + 1 : month + 12 - first + 1);
  FiscalYear = static_cast<int16_t>(first <= month && first >= 2 ? year + 1 : year);
}

std::string CalcBasisText(TPmtFreq Freq, TDayCountRule DayCount, TDayCountStd Std,
                          TRoundingRule Rounding, double PdsPerYr) {
  std::string text = Std == 'M' ? "MSRB " : "SIA  ";
  switch (DayCount) {
    case 0: text += " 30/360 "; break;
    case 1: text += "ACT/ACT "; break;
    case 2: text += "ACT/360 "; break;
    default: text += "Act/365 "; break;
  }
  switch (Freq) {
    case 0: text += "28 DAYS"; break;
    case 1: text += "MO  "; break;
    case 2: text += "QTR "; break;
    case 3: text += "SEMI"; break;
    case 6: text += "35 DAYS"; break;
    case 7: text += "7 DAYS "; break;
    case 8: text += "14 DAYS "; break;
    default: text += "YRLY"; break;
  }
  text += Rounding == 0 ? " 4/3" : " 7/6";
  return text;
}

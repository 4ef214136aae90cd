#include "core/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Lets failures show dates as Y-M-D.
void PrintTo(const TDateRec& d, std::ostream* os) {
  *os << d.Year << "-" << d.Month << "-" << d.Day;
}

namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

TDateRec D(int32_t y, int32_t m, int32_t d) { return TDateRec{y, m, d}; }

std::string Show(const TDateRec& d) {
  return std::to_string(d.Year) + "-" + std::to_string(d.Month) + "-" + std::to_string(d.Day);
}

// ---------------------------------------------------------------- empty date

TEST(EmptyDateTest, FormsOfTheEmptyDate) {
  // Source: the stated forms of 1920-01-01.
  const TDateRec empty = EmptyDate();
  EXPECT_EQ(empty, D(1920, 1, 1));
  EXPECT_FALSE(IsValidDate(empty));
  EXPECT_EQ(DateRecToNumber(empty), 1011920.0);
  EXPECT_EQ(DateRecToKey(empty), 19200101);
  EXPECT_EQ(DateRecToText(empty), "01/01/1920");
  EXPECT_EQ(DaySerial(empty, 0), 31.0);
  EXPECT_EQ(DaySerial(empty, 2), 31.0);
  EXPECT_EQ(DaySerial(empty, 1), 0.0);
  EXPECT_EQ(DaySerial(empty, 3), 0.0);
  EXPECT_EQ(TDateRec{}, D(0, 0, 0));
}

// ---------------------------------------------------------------- validity

TEST(DateValidityTest, IsLeapYear) {
  // Source: divisible by 4, and by 400 when divisible by 100.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_TRUE(IsLeapYear(2400));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(2005));
}

TEST(DateValidityTest, IsValidDateTable) {
  struct Case {
    TDateRec d;
    bool valid;
  };
  const Case cases[] = {
      {D(2000, 2, 29), true},  {D(2100, 2, 29), false}, {D(2004, 2, 29), true},
      {D(2005, 2, 29), false}, {D(2005, 4, 0), true},   {D(2005, 4, -5), true},
      {D(2005, 4, 30), true},  {D(2005, 4, 31), false}, {D(1921, 1, 1), true},
      {D(2399, 12, 31), true}, {D(2005, 0, 1), false},  {D(2005, 13, 1), false},
      {D(0, 0, 0), false},     {D(kIntMax, 1, 1), false}, {D(2005, kIntMin, 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidDate(c.d), c.valid) << Show(c.d);
}

TEST(DateValidityTest, NoDayOf1920Or2400IsValid) {
  for (int32_t year : {1920, 2400}) {
    for (int32_t month = 1; month <= 12; ++month) {
      for (int32_t day = 1; day <= 31; ++day) {
        EXPECT_FALSE(IsValidDate(D(year, month, day))) << Show(D(year, month, day));
      }
    }
  }
}

TEST(DateValidityTest, IsLastDayOfMonthTable) {
  struct Case {
    TDateRec d;
    bool last;
  };
  const Case cases[] = {
      {D(2005, 2, 28), true},  {D(2004, 2, 28), false}, {D(2004, 2, 29), true},
      {D(2100, 2, 28), true},  {D(2005, 4, 30), true},  {D(2005, 5, 30), false},
      {D(2005, 12, 31), true}, {D(2005, 13, 31), false}, {D(2005, 0, 31), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLastDayOfMonth(c.d), c.last) << Show(c.d);
}

TEST(DateValidityTest, DaysInMonthIsFilledPerThread) {
  SetDaysInMonths(2004);
  EXPECT_EQ(DaysInMonth[2], 29);
  EXPECT_EQ(DaysInMonth[1], 31);
  EXPECT_EQ(DaysInMonth[4], 30);
  int16_t other_thread_february = 0;
  std::thread other([&] {
    SetDaysInMonths(2005);
    other_thread_february = DaysInMonth[2];
  });
  other.join();
  EXPECT_EQ(other_thread_february, 28);
  EXPECT_EQ(DaysInMonth[2], 29);  // untouched by the other thread
}

// ---------------------------------------------------------------- AddDays

TEST(AddDaysTest, Table) {
  // Source: hand counting; non-dates and results outside 1600..3999 give 0/0/0.
  struct Case {
    TDateRec from;
    int32_t days;
    TDateRec expected;
  };
  const Case cases[] = {
      {D(2005, 2, 28), 1, D(2005, 3, 1)},   {D(2004, 2, 28), 1, D(2004, 2, 29)},
      {D(2005, 3, 1), -1, D(2005, 2, 28)},  {D(2005, 3, 1), 0, D(2005, 3, 1)},
      {D(1920, 1, 1), 366, D(1921, 1, 1)},  {D(2005, 12, 25), 7, D(2006, 1, 1)},
      {D(2005, 13, 1), 1, D(0, 0, 0)},      {D(2005, 4, 0), 1, D(0, 0, 0)},
      {D(1599, 12, 31), 1, D(0, 0, 0)},     {D(3999, 12, 31), 1, D(0, 0, 0)},
      {D(2005, 1, 1), kIntMax, D(0, 0, 0)}, {D(2005, 1, 1), kIntMin, D(0, 0, 0)},
  };
  for (const auto& c : cases) {
    TDateRec d = c.from;
    AddDays(d, c.days);
    EXPECT_EQ(d, c.expected) << Show(c.from) << " + " << c.days;
  }
}

// ---------------------------------------------------------------- numeric and text forms

TEST(DateFormsTest, NumberAndKey) {
  // Source: Month*1000000 + Day*10000 + Year and YYYYMMDD by hand.
  double n = 0;
  EXPECT_EQ(DateRecToNumber(D(2005, 3, 1), n), 3012005.0);
  EXPECT_EQ(n, 3012005.0);
  EXPECT_EQ(DateRecToNumber(D(2005, 12, 31)), 12312005.0);
  int32_t key = 0;
  EXPECT_EQ(DateNumberToKey(3012005, key), 20050301);
  EXPECT_EQ(key, 20050301);
  EXPECT_EQ(DateNumberToKey(12312005), 20051231);
  EXPECT_EQ(DateNumberToKey(0), 0);
  EXPECT_EQ(DateRecToKey(D(2005, 12, 31), key), 20051231);
  EXPECT_EQ(key, 20051231);
  // A month too large for a 32-bit DateNumber is taken at 2147483647:
  // month 2147, day 48, year 3647.
  EXPECT_EQ(DateRecToKey(D(2005, 5000, 1)), 3647 * 10000 + 2147 * 100 + 48);
}

TEST(DateFormsTest, NumberToDateRec) {
  struct Case {
    double n;
    TDateRec expected;  // starting from 1999-9-9
  };
  const TDateRec kStart = D(1999, 9, 9);
  const Case cases[] = {
      {3012005.0, D(2005, 3, 1)},
      {12312005.4, D(2005, 12, 31)},
      {3012005.5, D(2006, 3, 1)},  // rounds to 3012006 (ties to even)
      {1.0, D(1, 0, 0)},
      {0.99, kStart},  // below 1: left as it was
      {0.0, kStart},
      {-3012005.0, kStart},
      {std::nan(""), kStart},
      {std::numeric_limits<double>::infinity(), kStart},
      {1e300, kStart},
  };
  for (const auto& c : cases) {
    TDateRec d = kStart;
    NumberToDateRec(d, c.n);
    EXPECT_EQ(d, c.expected) << c.n;
  }
}

TEST(DateFormsTest, DateNumberToTextExactTexts) {
  // Source: "%8.0f" field cut as MM/DD/YYYY; only month blanks become "0".
  struct Case {
    double n;
    const char* text;
  };
  const Case cases[] = {
      {3012005.0, "03/01/2005"}, {12312005.0, "12/31/2005"}, {1011920.0, "01/01/1920"},
      {4002005.0, "04/00/2005"}, {0.0, "00/  /   0"},        {-1.0, "00/  /  -1"},
      {1e20, "10/00/0000"},  // a wider field is cut at eight characters
      {99999999.0, "99/99/9999"}, {100000000.0, "10/00/0000"}, {123.0, "00/  / 123"},
      {2.5, "00/  /   2"},    // rounded half to even, as "%.0f" does
      {-0.0, "00/  /  -0"},   // the sign of a negative zero is written
  };
  for (const auto& c : cases) EXPECT_EQ(DateNumberToText(c.n), c.text) << c.n;

  std::string s = "old";
  DateNumberToText(3012005.0, s);
  EXPECT_EQ(s, "03/01/2005");
  DateNumberToText(3012005.0, s, 5);
  EXPECT_EQ(s, "03/01");
  DateRecToShortText(D(2005, 3, 1), s);
  EXPECT_EQ(s, "03/01/2005");
  DateRecToShortText(D(2005, 3, 1), s, 2);
  EXPECT_EQ(s, "03");
  EXPECT_EQ(DateRecToText(D(2005, 12, 31)), "12/31/2005");
  EXPECT_EQ(DateRecToText(TDateRec{}), "00/  /   0");
}

// ---------------------------------------------------------------- serials and day counts

TEST(DaySerialTest, Table) {
  struct Case {
    TDateRec d;
    uint8_t basis;
    double serial;
  };
  const Case cases[] = {
      {D(1920, 3, 1), 1, 60},                  // stated example
      {D(1920, 2, 29), 1, 59},                 // 31 + 29 - 1
      {D(1919, 12, 31), 0, 0},                 // before 1920
      {D(1919, 12, 31), 1, 0},
      {D(2005, 1, 31), 2, 85 * 360 + 30 + 31},  // the 31st counts 31
      {D(1921, 13, 1), 1, 365 + 0 + 0 + 1},     // month outside 1..12 adds no days
      {D(1924, 1, 1), 1, 4 * 365 + 1 + 0 + 1 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaySerial(c.d, c.basis), c.serial) << Show(c.d) << " basis " << int(c.basis);
  }
}

struct DayCountCase {
  TDateRec earlier, later;
  double days;
};

TEST(DaysBetweenTest, Basis0ThirtyThreeSixtySia) {
  // Source: hand computation with the four SIA adjustments (a)..(d).
  const DayCountCase cases[] = {
      {D(2005, 2, 28), D(2005, 8, 31), 180},   // (b) then (c)
      {D(2005, 1, 31), D(2005, 3, 1), 31},     // (d): 2*30 + (1 - 30)
      {D(2004, 2, 29), D(2005, 2, 28), 360},   // (a) and (b)
      {D(2005, 2, 28), D(2006, 2, 28), 360},   // (a) and (b)
      {D(2004, 2, 29), D(2005, 2, 27), 357},   // (b) only
      {D(2004, 2, 28), D(2004, 3, 31), 33},    // Feb 28 of a leap year is no month end
      {D(2004, 2, 29), D(2004, 3, 31), 30},    // (b) then (c)
      {D(2005, 2, 28), D(2005, 3, 31), 30},
      {D(2005, 1, 30), D(2005, 1, 31), 0},     // (c)
      {D(2005, 1, 15), D(2005, 1, 31), 16},    // no rule for a 31st after a 15th
      {D(2005, 1, 31), D(2005, 2, 28), 28},    // (d); Later's February end kept
      {D(2005, 7, 31), D(2005, 8, 31), 30},    // (c) and (d)
      {D(2005, 12, 31), D(2006, 1, 1), 1},
      {D(2005, 8, 31), D(2005, 2, 28), -182},  // backwards: (d) only
      {D(2005, 6, 15), D(2005, 6, 15), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysBetween(c.later, c.earlier, 0), c.days)
        << Show(c.earlier) << " -> " << Show(c.later);
  }
}

TEST(DaysBetweenTest, Basis2ThirtyDayMonthsAndActualBases) {
  // Source: stated examples and hand counts.
  EXPECT_EQ(DaysBetween(D(2005, 3, 1), D(2005, 1, 31), 2), 30);
  EXPECT_EQ(DaysBetween(D(2005, 8, 31), D(2005, 2, 28), 2), 183);
  EXPECT_EQ(DaysBetween(D(2005, 3, 1), D(2005, 1, 31), 1), 29);
  EXPECT_EQ(DaysBetween(D(2005, 3, 1), D(2005, 1, 31), 3), 29);
  // The serial counts every fourth year as a leap year, 2100 included.
  EXPECT_EQ(DaysBetween(D(2100, 3, 1), D(2100, 2, 28), 1), 2);
  EXPECT_EQ(DaysBetween(D(2100, 3, 1), D(2100, 2, 28), 3), 2);
  EXPECT_EQ(DaysBetween(D(2005, 1, 31), D(2005, 3, 1), 1), -29);
}

TEST(DaysBetweenTest, ActualBasesMatchTheGregorianCalendarFrom1921To2099) {
  // Invariant: within 1901..2099 every fourth year is a Gregorian leap year,
  // so the actual-day count equals std::chrono's count for every day.
  namespace chr = std::chrono;
  const chr::sys_days base{chr::year{1921} / 1 / 1};
  const TDateRec base_rec = D(1921, 1, 1);
  for (chr::sys_days day = base; day <= chr::sys_days{chr::year{2099} / 12 / 31};
       day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const TDateRec rec = D(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
    const double expected = double((day - base).count());
    ASSERT_EQ(DaysBetween(rec, base_rec, 1), expected) << Show(rec);
    ASSERT_EQ(DaysBetween(rec, base_rec, 3), expected) << Show(rec);
    ASSERT_EQ(DaysBetween(base_rec, rec, 1), -expected) << Show(rec);
  }
}

// ---------------------------------------------------------------- payment cycle

TEST(PaymentCycleTest, IsOnPaymentCycleTable) {
  struct Case {
    TDateRec d, ref;
    TPmtFreq freq;
    bool on;
  };
  const Case cases[] = {
      // Month codes: month condition, then the day rule. Years are not compared.
      {D(2005, 12, 15), D(2005, 6, 15), 3, true},
      {D(2010, 12, 15), D(2005, 6, 15), 3, true},
      {D(2005, 9, 15), D(2005, 6, 15), 3, false},  // 3 months is no half-year
      {D(2005, 9, 15), D(2005, 6, 15), 2, true},
      {D(2005, 8, 15), D(2005, 6, 15), 2, false},
      {D(2006, 6, 15), D(2005, 6, 15), 4, true},
      {D(2005, 12, 15), D(2005, 6, 15), 4, false},
      {D(2005, 7, 15), D(2005, 6, 15), 1, true},
      {D(2005, 7, 15), D(2005, 6, 15), 5, true},   // no month condition
      {D(2005, 7, 15), D(2005, 6, 15), 9, true},
      {D(2005, 12, 16), D(2005, 6, 15), 3, false},
      // Month-end rule.
      {D(2005, 4, 30), D(2005, 1, 31), 1, true},   // both month ends
      {D(2005, 4, 29), D(2005, 1, 31), 1, false},
      {D(2005, 10, 31), D(2005, 4, 30), 3, true},
      {D(2006, 2, 28), D(2005, 8, 30), 3, true},   // February, Ref day >= 28
      {D(2005, 2, 28), D(2005, 3, 29), 1, true},
      {D(2005, 2, 28), D(2005, 3, 27), 1, false},
      {D(2005, 11, 30), D(2005, 8, 29), 3, false},  // not February, Ref no month end
      // Day-step codes: actual days a multiple of the step, either direction.
      {D(2005, 6, 22), D(2005, 6, 15), 7, true},
      {D(2005, 6, 8), D(2005, 6, 15), 7, true},
      {D(2005, 6, 21), D(2005, 6, 15), 7, false},
      {D(2005, 6, 29), D(2005, 6, 15), 8, true},
      {D(2005, 6, 22), D(2005, 6, 15), 8, false},
      {D(2005, 7, 13), D(2005, 6, 15), 0, true},
      {D(2005, 7, 20), D(2005, 6, 15), 6, true},
      {D(2005, 7, 15), D(2005, 6, 15), 6, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOnPaymentCycle(c.d, c.ref, c.freq), c.on)
        << Show(c.d) << " ref " << Show(c.ref) << " freq " << int(c.freq);
  }
}

struct NextCase {
  TDateRec d, ref;
  TPmtFreq freq;
  uint8_t eom;
  TDateRec expected;
};

TEST(PaymentCycleTest, NextPaymentDateTable) {
  const NextCase cases[] = {
      // Stated examples.
      {D(2005, 3, 1), D(2005, 6, 15), 3, 0, D(2005, 6, 15)},
      {D(2005, 6, 15), D(2005, 6, 15), 3, 0, D(2005, 12, 15)},
      {D(2005, 6, 20), D(2005, 6, 15), 3, 0, D(2005, 12, 15)},
      {D(2005, 12, 20), D(2005, 6, 15), 3, 0, D(2006, 6, 15)},
      {D(2005, 6, 20), D(2005, 6, 15), 4, 0, D(2006, 6, 15)},
      {D(2005, 4, 30), D(2005, 1, 31), 1, 1, D(2005, 5, 31)},
      {D(2005, 4, 30), D(2005, 1, 31), 1, 0, D(2005, 5, 30)},
      {D(2006, 3, 15), D(2005, 11, 10), 2, 0, D(2006, 5, 10)},
      {D(2005, 6, 15), D(2005, 6, 15), 7, 0, D(2005, 6, 22)},
      {D(2005, 7, 1), D(2005, 6, 15), 7, 0, D(2005, 7, 6)},
      {D(2005, 3, 1), D(2005, 6, 15), 7, 0, D(2005, 3, 8)},  // grid of 2004-06-15
      // Hand-computed month-code cases.
      {D(2006, 1, 15), D(2005, 8, 31), 3, 1, D(2006, 2, 28)},
      {D(2006, 2, 28), D(2005, 8, 31), 3, 1, D(2006, 8, 31)},  // equal to D: one period on
      {D(2006, 2, 28), D(2005, 8, 31), 3, 0, D(2006, 8, 28)},
      {D(2005, 3, 1), D(2005, 2, 28), 3, 1, D(2005, 8, 31)},   // Ref on February 28
      {D(2005, 3, 1), D(2005, 2, 28), 3, 0, D(2005, 8, 28)},
      {D(2006, 2, 28), D(2005, 11, 30), 2, 0, D(2006, 5, 28)},
      // Day-step codes, hand counted.
      {D(2005, 7, 1), D(2005, 6, 15), 8, 0, D(2005, 7, 13)},
      {D(2005, 7, 1), D(2005, 6, 15), 0, 0, D(2005, 7, 13)},
      {D(2005, 7, 1), D(2005, 6, 15), 6, 0, D(2005, 7, 20)},
      // Ref February 29, common year before D: the grid starts on
      // 2005-02-28; 2006-03-01 is 366 days on, the next step 371.
      {D(2006, 3, 1), D(2008, 2, 29), 7, 0, D(2006, 3, 6)},
      // Codes 5 and 9 step by years.
      {D(2005, 6, 20), D(2005, 6, 15), 5, 0, D(2006, 6, 15)},
      {D(2005, 9, 1), D(2005, 6, 15), 9, 0, D(2006, 6, 15)},
      {D(2006, 3, 1), D(2005, 6, 15), 5, 0, D(2006, 6, 15)},
      {D(2005, 6, 15), D(2005, 6, 15), 9, 0, D(2006, 6, 15)},
      // No frequency: D stays.
      {D(2005, 6, 20), D(2005, 6, 15), 10, 0, D(2005, 6, 20)},
      {D(2005, 3, 1), D(2005, 6, 15), 200, 1, D(2005, 3, 1)},
      // The empty date and years outside 1921..2399 end, with calendar days.
      {EmptyDate(), EmptyDate(), 3, 0, D(1920, 7, 1)},
      {D(2400, 1, 31), D(2005, 1, 31), 1, 0, D(2400, 2, 29)},
      {D(1919, 1, 30), D(1919, 1, 31), 1, 0, D(1919, 1, 31)},
  };
  for (const auto& c : cases) {
    TDateRec d = c.d;
    NextPaymentDate(d, c.ref, c.freq, c.eom);
    EXPECT_EQ(d, c.expected) << Show(c.d) << " ref " << Show(c.ref) << " freq " << int(c.freq)
                             << " eom " << int(c.eom);
  }
}

TEST(PaymentCycleTest, NextPaymentDateAlwaysLiesAfterAValidDate) {
  // Invariant: for every defined code and every valid D and Ref, the next
  // payment date comes after D (a caller stepping a schedule advances).
  const TDateRec refs[] = {D(2005, 6, 15), D(2005, 1, 31), D(2004, 2, 29), D(2005, 2, 28),
                           D(2005, 8, 30), D(2005, 11, 30), D(2005, 3, 1)};
  for (TPmtFreq freq = 0; freq < kNoPmtFreq; ++freq) {
    for (const TDateRec& ref : refs) {
      for (uint8_t eom : {0, 1}) {
        for (TDateRec d = D(2003, 1, 1); DateRecToKey(d) <= 20071231; AddDays(d, 1)) {
          TDateRec next = d;
          NextPaymentDate(next, ref, freq, eom);
          ASSERT_GT(DateRecToKey(next), DateRecToKey(d))
              << Show(d) << " ref " << Show(ref) << " freq " << int(freq) << " eom " << int(eom)
              << " gave " << Show(next);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- periods

TEST(PeriodsTest, CountPeriodsTable) {
  struct Case {
    TDateRec start, end;
    TPmtFreq freq;
    int16_t periods;
  };
  const Case cases[] = {
      // Stated examples.
      {D(2005, 1, 15), D(2005, 7, 15), 3, 1},
      {D(2005, 1, 15), D(2005, 7, 16), 3, 2},
      {D(2005, 1, 15), D(2005, 1, 15), 3, 0},
      {D(2005, 6, 30), D(2005, 12, 31), 3, 2},  // 180 days, End 31 after Start 30
      // Negative counts round down (toward minus infinity), hand computed.
      // Before: -1 day counted as 0 periods (truncation toward zero).
      {D(2005, 1, 16), D(2005, 1, 15), 3, -1},
      {D(2005, 7, 15), D(2005, 1, 15), 3, -1},  // -180 days
      {D(2005, 7, 16), D(2005, 1, 15), 3, -2},  // -181 days
      // February starts: a whole number of periods gains one when End's day
      // is after Start's (2005-02-28 -> 2005-08-30 is 180 adjusted days).
      {D(2005, 2, 28), D(2005, 8, 30), 3, 2},
      {D(2004, 2, 28), D(2004, 8, 28), 3, 1},
      {D(2005, 2, 28), D(2005, 8, 28), 3, 1},  // 178 days: one partial period
      // Other codes: 360 / 30; 28 adjusted days; code 9 counts single days.
      {D(2005, 1, 15), D(2006, 1, 15), 1, 12},
      {D(2005, 1, 1), D(2005, 1, 29), 0, 1},
      {D(2005, 1, 1), D(2005, 1, 30), 0, 2},
      {D(2005, 1, 15), D(2005, 7, 15), 9, 180},
      // No period length: 0. Counts beyond 16 bits are clamped.
      {D(2005, 1, 15), D(2005, 7, 15), 10, 0},
      {D(2005, 1, 15), D(2005, 7, 15), 255, 0},
      {D(1921, 1, 1), D(2399, 1, 1), 9, 32767},
      {D(2399, 1, 1), D(1921, 1, 1), 9, -32768},
  };
  for (const auto& c : cases) {
    int16_t periods = 99;
    CountPeriods(c.start, c.end, periods, c.freq);
    EXPECT_EQ(periods, c.periods) << Show(c.start) << " -> " << Show(c.end) << " freq "
                                  << int(c.freq);
    EXPECT_EQ(CountPeriods(c.start, c.end, c.freq), c.periods);
  }
}

TEST(PeriodsTest, AddPeriodsTable) {
  struct Case {
    TDateRec d;
    int16_t n;
    TPmtFreq freq;
    uint8_t eom;
    TDateRec expected;
  };
  const Case cases[] = {
      // Stated examples.
      {D(2005, 1, 31), 1, 3, 0, D(2005, 7, 31)},
      {D(2005, 8, 31), 1, 3, 0, D(2006, 2, 28)},
      {D(2005, 2, 28), 1, 3, 0, D(2005, 8, 28)},
      {D(2005, 2, 28), 1, 3, 1, D(2005, 8, 31)},
      {D(2005, 3, 31), -1, 3, 0, D(2004, 9, 30)},
      // Hand-computed month arithmetic (15 months either way, 13 months back).
      {D(2005, 11, 10), 5, 2, 0, D(2007, 2, 10)},
      {D(2005, 2, 10), -5, 2, 0, D(2003, 11, 10)},
      {D(2005, 1, 31), -13, 1, 0, D(2003, 12, 31)},
      {D(2005, 4, 30), 1, 1, 1, D(2005, 5, 31)},
      {D(2005, 4, 30), 1, 1, 0, D(2005, 5, 30)},
      {D(2004, 2, 29), 1, 4, 1, D(2005, 2, 28)},
      {D(2005, 6, 15), 2, 5, 0, D(2007, 6, 15)},
      {D(2005, 6, 15), -3, 9, 0, D(2002, 6, 15)},
      // Day-step codes: N * step calendar days.
      {D(2005, 6, 15), 1, 7, 0, D(2005, 6, 22)},
      {D(2005, 6, 15), 3, 8, 0, D(2005, 7, 27)},
      {D(2005, 6, 15), -1, 0, 0, D(2005, 5, 18)},
      {D(2005, 6, 15), 2, 6, 1, D(2005, 8, 24)},
      // N = 0 and codes without periods per year leave D alone.
      {D(2005, 13, 40), 0, 3, 1, D(2005, 13, 40)},
      {D(2005, 6, 15), 1, 10, 0, D(2005, 6, 15)},
      {D(2005, 6, 15), -4, 255, 1, D(2005, 6, 15)},
      // Years outside 1921..2399 end with calendar month lengths.
      {EmptyDate(), -1, 1, 1, D(1919, 12, 1)},
      {D(1920, 1, 31), 1, 1, 0, D(1920, 2, 29)},
      {D(2400, 1, 31), 1, 1, 0, D(2400, 2, 29)},
      {D(2500, 1, 31), 1, 1, 0, D(2500, 2, 28)},
      // A month that was none to begin with keeps its day.
      {D(2005, -20, 40), 1, 3, 1, D(2004, -2, 40)},  // -14 gains 12
  };
  for (const auto& c : cases) {
    TDateRec d = c.d;
    AddPeriods(d, c.n, c.freq, c.eom);
    EXPECT_EQ(d, c.expected) << Show(c.d) << " + " << c.n << " freq " << int(c.freq) << " eom "
                             << int(c.eom);
  }
}

TEST(PeriodsTest, DaysInPeriodTable) {
  struct Case {
    TDateRec d;
    TPmtFreq freq;
    TDayCountRule basis;
    int16_t days;
  };
  const Case cases[] = {
      {D(2005, 7, 31), 3, 0, 180},  // table lengths on bases 0 and 2
      {D(2005, 7, 31), 1, 2, 30},
      {D(2005, 7, 31), 9, 0, 1},
      {D(2005, 7, 31), 10, 0, 0},
      {D(2005, 7, 31), 200, 2, 0},
      {D(2005, 7, 31), 4, 3, 365},
      // Actual days from the previous cycle date, hand counted.
      {D(2005, 7, 31), 3, 1, 181},  // from 2005-01-31
      {D(2005, 8, 31), 3, 1, 184},  // from 2005-02-28
      {D(2005, 2, 28), 3, 1, 181},  // from 2004-08-31 (month end kept on basis 1)
      {D(2005, 2, 28), 3, 3, 184},  // from 2004-08-28
      {D(2005, 6, 15), 4, 1, 365},
      {D(2004, 6, 15), 4, 1, 366},
      {D(2005, 6, 15), 7, 3, 7},
      {D(2005, 6, 15), 10, 1, 0},
      {D(2005, 6, 15), 255, 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysInPeriod(c.d, c.freq, c.basis), c.days)
        << Show(c.d) << " freq " << int(c.freq) << " basis " << int(c.basis);
  }
}

TEST(PeriodsTest, EveryFrequencyCodeEndsOnAnyDate) {
  // Codes arrive as any byte and dates as anything a row may hold: every
  // call ends, and codes without a frequency leave dates alone.
  const std::vector<TDateRec> dates = {
      D(2005, 6, 15),  D(2005, 1, 31),  D(2004, 2, 29),   D(2005, 2, 28),  EmptyDate(),
      D(0, 0, 0),      D(2005, 4, 0),   D(2005, 13, 31),  D(1600, 1, 1),   D(3999, 12, 31),
      D(1500, 6, 15),  D(9999, 12, 31), D(kIntMax, kIntMax, kIntMax),
      D(kIntMin, kIntMin, kIntMin),     D(2005, 6, kIntMin),
  };
  const int16_t ns[] = {std::numeric_limits<int16_t>::min(), -1, 1, 5,
                        std::numeric_limits<int16_t>::max()};
  for (int code = 0; code <= 255; ++code) {
    const TPmtFreq freq = static_cast<TPmtFreq>(code);
    for (const TDateRec& d : dates) {
      for (const TDateRec& ref : dates) {
        for (uint8_t eom : {0, 1, 2}) {
          TDateRec next = d;
          NextPaymentDate(next, ref, freq, eom);
          if (!IsPmtFreqDefined(freq)) {
            EXPECT_EQ(next, d);
          }
        }
        (void)IsOnPaymentCycle(d, ref, freq);
        const int16_t periods = CountPeriods(d, ref, freq);
        if (!IsPmtFreqDefined(freq)) {
          EXPECT_EQ(periods, 0);
        }
      }
      for (int16_t n : ns) {
        for (uint8_t eom : {0, 1}) {
          TDateRec moved = d;
          AddPeriods(moved, n, freq, eom);
          if (!IsPmtFreqDefined(freq)) {
            EXPECT_EQ(moved, d);
          }
        }
      }
      for (TDayCountRule basis : {0, 1, 2, 3, 255}) {
        const int16_t days = DaysInPeriod(d, freq, basis);
        if (!IsPmtFreqDefined(freq)) {
          EXPECT_EQ(days, 0);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- fiscal year and basis text

TEST(FiscalMonthYearTest, Table) {
  struct Case {
    int16_t first, month, year, fiscal_month, fiscal_year;
  };
  const Case cases[] = {
      {7, 7, 2005, 1, 2006},  {7, 6, 2006, 12, 2006}, {7, 12, 2005, 6, 2006},
      {1, 3, 2005, 3, 2005},  {1, 1, 2005, 1, 2005},  {1, 12, 2005, 12, 2005},
      {10, 9, 2005, 12, 2005}, {10, 10, 2005, 1, 2006},
  };
  for (const auto& c : cases) {
    int16_t fm = 0, fy = 0;
    FiscalMonthYear(c.first, c.month, c.year, fm, fy);
    EXPECT_EQ(fm, c.fiscal_month) << c.first << " " << c.month << "/" << c.year;
    EXPECT_EQ(fy, c.fiscal_year) << c.first << " " << c.month << "/" << c.year;
  }
}

TEST(CalcBasisTextTest, ExactTexts) {
  struct Case {
    TPmtFreq freq;
    TDayCountRule day_count;
    TDayCountStd std;
    TRoundingRule rounding;
    const char* text;
  };
  const Case cases[] = {
      {3, 0, 'M', 0, "MSRB  30/360 SEMI 4/3"},      // an issue's defaults
      {7, 1, 'S', 1, "SIA  ACT/ACT 7 DAYS  7/6"},   // stated example
      {0, 2, 'M', 0, "MSRB ACT/360 28 DAYS 4/3"},
      {1, 3, 'M', 0, "MSRB Act/365 MO   4/3"},
      {2, 200, 'M', 0, "MSRB Act/365 QTR  4/3"},
      {4, 0, 'X', 0, "SIA   30/360 YRLY 4/3"},
      {5, 0, 'm', 0, "SIA   30/360 YRLY 4/3"},
      {6, 0, 'M', 5, "MSRB  30/360 35 DAYS 7/6"},
      {8, 0, 'M', 255, "MSRB  30/360 14 DAYS  7/6"},
      {9, 0, 'M', 0, "MSRB  30/360 YRLY 4/3"},
      {10, 0, 'M', 0, "MSRB  30/360 YRLY 4/3"},
      {255, 0, 'M', 0, "MSRB  30/360 YRLY 4/3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalcBasisText(c.freq, c.day_count, c.std, c.rounding, 2.0), c.text)
        << int(c.freq) << " " << int(c.day_count) << " " << c.std << " " << int(c.rounding);
  }
  EXPECT_EQ(CalcBasisText(3, 0, 'M', 0, 12.0), CalcBasisText(3, 0, 'M', 0, 0.0));
}

}  // namespace

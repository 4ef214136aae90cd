// Small numeric and checking helpers shared by the calculation engines
// (debt service, accretion, interest cost, period payments). Not part of
// the engines' interface; the one page that computes figures of its own
// with the engines' formulas (the maturity debt service page) takes its
// divisor check from here, so that both refuse the same values.
//
// Arithmetic follows one convention everywhere so that every machine gets
// the same cents: products and quotients are evaluated left to right in
// double precision, powers are exp(n * ln(x)), and rounding to a whole
// number or to cents goes to the nearest value with ties to even, applied
// to the finished product (x * 100 is formed first, then rounded).
//
// The checks turn a loaded value that the engines would use as a period
// index or a divisor into an ECalcError naming the field and the range it
// must lie in, instead of an access outside a table or an infinity/NaN
// that would be shown as a figure.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "platform/format/rounding.h"

namespace engine_support {

// Elements of the period arrays: 0 to 481; periods 1 to 481.
inline constexpr int kPeriodElements = 482;
inline constexpr int kMaxPeriod = 481;

// x to the power n, taken as exp(n * ln(x)). x must be positive.
inline double Power(double x, double n, const char* what) {
  if (!(x > 0.0) || !std::isfinite(x)) {
    throw ECalcError(std::string(what) + " gives a growth factor of " + std::to_string(x) +
                     "; expected a positive number");
  }
  return std::exp(n * std::log(x));
}

// d, when it can divide: not zero and finite. Otherwise ECalcError naming
// the field, and the maturity `row` when one is given (row > 0).
inline double Divisor(double d, const char* field, int row = 0) {
  if (d == 0.0 || !std::isfinite(d)) {
    std::string where = row > 0 ? " of maturity " + std::to_string(row) : std::string();
    throw ECalcError(std::string(field) + where + " is " + std::to_string(d) + "; expected a non-zero number");
  }
  return d;
}

// A period number used to address the period arrays directly: 1 to 481.
inline int PeriodIndex(int p, const char* field, int row = 0) {
  if (p < 1 || p > kMaxPeriod) {
    std::string where = row > 0 ? " of maturity " + std::to_string(row) : std::string();
    throw ECalcError(std::string(field) + where + " is " + std::to_string(p) +
                     "; expected a period from 1 to 481");
  }
  return p;
}

// A period number used as the last period of a loop from period 1: at most
// 481 (0 or less runs no period).
inline int LoopEnd(int p, const char* field, int row = 0) {
  if (p > kMaxPeriod) {
    std::string where = row > 0 ? " of maturity " + std::to_string(row) : std::string();
    throw ECalcError(std::string(field) + where + " is " + std::to_string(p) +
                     "; expected at most 481 periods");
  }
  return p;
}

// Nearest whole number, ties to even.
inline double RoundWhole(double x) { return platform::RoundToEven(x); }

// Nearest cent, ties to even, of the product x * 100.
inline double RoundCents(double x) { return platform::RoundToCents(x); }

}  // namespace engine_support

#include "platform/format/rounding.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// Powers of ten up to 10^15 are exact doubles.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Doubles of magnitude 2^63 and above do not fit in int64.
constexpr double kTwoTo63 = 9223372036854775808.0;

int64_t ToInt64(double whole, double original) {
  if (!(whole >= -kTwoTo63 && whole < kTwoTo63)) {
    throw std::out_of_range("Cannot convert " + std::to_string(original) +
                            " to a 64-bit whole number (expected a value within +/-9.2e18)");
  }
  return static_cast<int64_t>(whole);
}

}  // namespace

double RoundToEven(double x) {
  // Decided by hand rather than with nearbyint so that a changed floating
  // point rounding mode cannot alter the cents. x - floor(x) is exact.
  if (!std::isfinite(x)) return x;
  const double lower = std::floor(x);
  const double fraction = x - lower;
  if (fraction < 0.5) return lower;
  if (fraction > 0.5) return lower + 1.0;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

int64_t RoundToInt64(double x) { return ToInt64(RoundToEven(x), x); }

double RoundToDecimal(double x, int places) {
  if (places < 0 || places > 15) {
    throw std::out_of_range("Cannot round to " + std::to_string(places) +
                            " decimal places (expected 0 to 15)");
  }
  const double scale = kPowersOfTen[places];
  const double scaled = x * scale;
  // An overflowing product has nothing to round; dividing infinity back
  // would lose x.
  if (!std::isfinite(scaled)) return x;
  return RoundToEven(scaled) / scale;
}

double RoundToCents(double x) { return RoundToDecimal(x, 2); }

double Truncate(double x) { return std::trunc(x); }

int64_t TruncToInt64(double x) { return ToInt64(Truncate(x), x); }

}  // namespace platform

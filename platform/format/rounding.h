// Rounding of the calculations.
//
// Whole-number rounding goes to the nearest whole number; a value exactly
// halfway between two whole numbers goes to the even one ("banker's"
// rounding): 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. The decision is made
// on the double's exact value, whatever the processor's rounding mode.
//
// Decimal rounding to n places multiplies by 10^n in double precision
// first and rounds that product as above, then divides by 10^n. The
// product is itself rounded to a double, so a value whose decimal form
// lies just off a tie can land on it: 0.005 (stored a little above 0.005)
// times 100 is exactly 0.5 and goes to 0.00. Results are the doubles
// nearest to the rounded decimals (1234.125 gives 1234.12).
//
// Truncation drops the fraction (toward zero). The calculations use it
// only where a rule asks for it.
//
// NaN and infinities pass through the double functions unchanged; the
// integer conversions refuse them, and values out of the int64 range,
// with std::out_of_range.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

// x rounded to a whole number, ties to even.
double RoundToEven(double x);

// RoundToEven(x) as an integer. Throws std::out_of_range when it does not
// fit in int64 or x is NaN.
int64_t RoundToInt64(double x);

// x rounded to `places` decimals (0 to 15), ties to even on the product
// x * 10^places. Throws std::out_of_range for other counts of places.
double RoundToDecimal(double x, int places);

// RoundToDecimal(x, 2): money to the cent.
double RoundToCents(double x);

// x with its fraction dropped (toward zero).
double Truncate(double x);

// Truncate(x) as an integer. Throws std::out_of_range when it does not
// fit in int64 or x is NaN.
int64_t TruncToInt64(double x);

}  // namespace platform

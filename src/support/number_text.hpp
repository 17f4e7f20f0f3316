// Decimal texts of floating-point numbers in the host platform's forms (internal to support).
#pragma once

#include <string>

namespace support::detail {

// The decimal digits of a finite, non-negative number: value = 0.digits × 10^point.
// Digits carry no trailing zeros except for zero itself ("0", point 1).
struct Decimal {
  std::string digits;
  int point = 0;
};

Decimal ShortestDecimal(double magnitude);             // fewest digits that read back the same
Decimal RoundedDecimal(double magnitude, int digits);  // rounded to that many significant digits

std::string FixedText(const Decimal& d, int fractionDigits);  // "123.45"; -1: as many as the digits need
std::string ExponentText(const Decimal& d, int fractionDigits, int minExponentDigits);  // "1.5e+07"

// The exponent from which %v of a float switches to exponent form (below -4 it always does):
// 1e+06 but 100000, as the platform prints them.
inline constexpr int kShortestExponentLimit = 6;

// The platform's %v/%g of a float: shortest digits, exponent form when the exponent is below -4
// or at least `exponentLimit`; "+Inf", "-Inf", "NaN" for the special values.
std::string GeneralText(double value, int precision, int exponentLimit);

}  // namespace support::detail

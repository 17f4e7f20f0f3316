/*
 * Turns doubles into decimal text in fixed, exponent and %g-like forms. ShortestDecimal and
 * RoundedDecimal both print through std::to_chars in scientific form and read that back with
 * FromScientific into a Decimal of digits and point position. FixedText and ExponentText lay out a
 * Decimal. GeneralText picks between them by the exponent and handles NaN and the infinities
 * itself.
 */
#include "support/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace support::detail {
namespace {

// Reads "d.ddde±xx" as written by std::to_chars in scientific form.
Decimal FromScientific(const char* first, const char* last) {
  Decimal d;
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  int exponent = 0;
  // The 'e' and a '+' are skipped; a '-' is left for from_chars to read.
  if (p != last) std::from_chars(p + (p[1] == '+' ? 2 : 1), last, exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // "1.25e+02" gives digits "125" and point 3, that is 0.125 × 10^3; zero, "0e+00", is fixed at
  // point 1.
  d.point = d.digits == "0" ? 1 : exponent + 1;
  return d;
}

}  // namespace

Decimal ShortestDecimal(double magnitude) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  return FromScientific(buffer, r.ptr);
}

Decimal RoundedDecimal(double magnitude, int digits) {
  if (digits < 1) digits = 1;
  // Clamped so the requested digits fit the 1024-byte buffer.
  if (digits > 800) digits = 800;
  char buffer[1024];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, digits - 1);
  return FromScientific(buffer, r.ptr);
}

std::string FixedText(const Decimal& d, int fractionDigits) {
  const int n = static_cast<int>(d.digits.size());
  std::string out;
  // integer part
  if (d.point <= 0) {
    out = "0";
  } else {
    for (int i = 0; i < d.point; ++i) out.push_back(i < n ? d.digits[static_cast<std::size_t>(i)] : '0');
  }
  // -1 asks for just the digits past the point: digits "125" with point 1 give "1.25".
  if (fractionDigits < 0) fractionDigits = n - d.point > 0 ? n - d.point : 0;
  if (fractionDigits > 0) {
    out.push_back('.');
    for (int i = 0; i < fractionDigits; ++i) {
      const int j = d.point + i;
      out.push_back(j >= 0 && j < n ? d.digits[static_cast<std::size_t>(j)] : '0');
    }
  }
  return out;
}

std::string ExponentText(const Decimal& d, int fractionDigits, int minExponentDigits) {
  const int n = static_cast<int>(d.digits.size());
  std::string out(1, d.digits[0]);
  if (fractionDigits < 0) fractionDigits = n - 1;
  if (fractionDigits > 0) {
    out.push_back('.');
    for (int i = 1; i <= fractionDigits; ++i) out.push_back(i < n ? d.digits[static_cast<std::size_t>(i)] : '0');
  }
  const int exponent = d.digits == "0" ? 0 : d.point - 1;
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  std::string e = std::to_string(std::abs(exponent));
  while (static_cast<int>(e.size()) < minExponentDigits) e.insert(e.begin(), '0');
  return out + e;
}

std::string GeneralText(double value, int precision, int exponentLimit) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  Decimal d;
  int limit = exponentLimit;
  if (precision < 0) {
    d = ShortestDecimal(magnitude);
  } else {
    d = RoundedDecimal(magnitude, precision == 0 ? 1 : precision);
    limit = precision == 0 ? 1 : precision;
    const int n = static_cast<int>(d.digits.size());
    // When fixed text needs fewer digits than the precision, the exponent limit drops to the digit
    // count.
    if (limit > n && n >= d.point) limit = n;
  }
  const int exponent = d.digits == "0" ? 0 : d.point - 1;
  // Shortest 1234567 with limit 6 has exponent 6, so "1.234567e+06"; 0.0001 (exponent -4) stays
  // "0.0001".
  std::string text = (exponent < -4 || exponent >= limit) ? ExponentText(d, -1, 2) : FixedText(d, -1);
  return negative ? "-" + text : text;
}

}  // namespace support::detail

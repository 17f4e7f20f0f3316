// Numbers read from text, and white space trimmed from it, with the host platform's rules.
// Each parser takes the whole text (no blanks around it) and gives nullopt for anything else;
// the caller chooses its own error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace support {

// How an integer's digits are read after its optional sign.
enum class IntegerSyntax {
  Decimal,     // "007" is 7
  BasePrefix,  // "0x1f" or "0X1F" hexadecimal, "017" octal, anything else decimal
};

// An integer with an optional "+" or "-", within 64 bits ("-9223372036854775808" included).
std::optional<std::int64_t> ParseSigned(std::string_view text, IntegerSyntax syntax = IntegerSyntax::Decimal);

// Decimal digits only, no sign, within 64 bits unsigned.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional fraction (".5" and
// "5." too) and exponent, or "inf", "infinity", "nan" in any letter case. No hexadecimal form,
// no second sign; a value beyond the range of a double is refused.
std::optional<double> ParseDouble(std::string_view text);

// The text without Unicode white space (ASCII blanks, NEL, no-break space, the wide spaces,
// line and paragraph separators) at either end. Malformed UTF-8 is never white space.
std::string_view StripWhitespace(std::string_view text);

}  // namespace support

#include "support/text.hpp"

#include <charconv>
#include <limits>

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

// Takes a leading "+" or "-" off the text; true for "-".
bool takeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// The whole text as an unsigned number in `base`; from_chars itself takes no sign here.
std::optional<std::uint64_t> parseMagnitude(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The size of the white-space code point that ends the text, or 0.
std::size_t trailingSpace(std::string_view text) {
  // A code point is at most four bytes: step back over up to three continuation bytes.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const detail::Rune rune = detail::DecodeRune(text, start);
  return rune.valid && start + rune.size == text.size() && isSpace(rune.value) ? rune.size : 0;
}

}  // namespace

std::optional<std::int64_t> ParseSigned(std::string_view text, IntegerSyntax syntax) {
  const bool negative = takeSign(text);
  int base = 10;
  if (syntax == IntegerSyntax::BasePrefix && text.size() >= 2 && text[0] == '0') {
    const bool hex = text[1] == 'x' || text[1] == 'X';
    base = hex ? 16 : 8;
    text.remove_prefix(hex ? 2 : 1);
  }
  const auto magnitude = parseMagnitude(text, base);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) { return parseMagnitude(text, 10); }

std::optional<double> ParseDouble(std::string_view text) {
  const bool negative = takeSign(text);
  double value = 0;
  if (EqualsIgnoreAsciiCase(text, "inf") || EqualsIgnoreAsciiCase(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (EqualsIgnoreAsciiCase(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Plain decimal only: from_chars alone would take "nan(...)" and, after our sign, a second "-".
    if (text.empty() || !(IsAsciiDigit(text.front()) || text.front() == '.')) return std::nullopt;
    for (const char c : text) {
      if (!(IsAsciiDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    }
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || stop != end) return std::nullopt;  // malformed, or beyond a double
  }
  return negative ? -value : value;
}

std::string_view StripWhitespace(std::string_view text) {
  while (!text.empty()) {
    const detail::Rune rune = detail::DecodeRune(text, 0);
    if (!rune.valid || !isSpace(rune.value)) break;
    text.remove_prefix(rune.size);
  }
  while (!text.empty()) {
    const std::size_t size = trailingSpace(text);
    if (size == 0) break;
    text.remove_suffix(size);
  }
  return text;
}

}  // namespace support

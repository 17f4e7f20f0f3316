/*
 * Case-insensitive comparison and lowercasing of UTF-8 text. `next` decodes one code point at a
 * time, turning each malformed byte into U+FFFD. `lower` and `upper` fold ASCII directly and other
 * characters through a C.UTF-8 locale made once, and `append` encodes the result again.
 * `EqualFold` walks both strings in step, and `ToLower` decodes, lowers and re-encodes, so
 * malformed bytes come out as U+FFFD.
 */
#include "kit/common/text_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace kit::common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The C.UTF-8 locale carries the full Unicode case tables without touching the process locale.
// Made once, kept for the life of the process; without it only ASCII letters fold.
locale_t caseLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t lower(char32_t c) {
  // ASCII never needs the locale, so it folds even when the locale could not be made.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = caseLocale();
  return locale == locale_t{} ? c : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
}

char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  const locale_t locale = caseLocale();
  return locale == locale_t{} ? c : static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
}

// Decodes one code point at `pos` and advances; malformed input yields U+FFFD for one byte.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(pos);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // For example, "é" is C3 A9: c starts as 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  if ((first & 0xE0) == 0xC0) {
    length = 2, c = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, c = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, c = first & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text advances just one byte, so each remaining byte is
  // decoded again on its own.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t continuation = byte(pos + i);
    if ((continuation & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (continuation & 0x3F);
  }
  // This rejects overlong forms such as C0 80, which decodes to 0, below the minimum of 0x80. It
  // also rejects values past U+10FFFF and UTF-16 surrogates.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next(a, i);
    const char32_t y = next(b, j);
    // Both foldings are tried, because some characters match only through lowercase and others
    // only through uppercase.
    if (x == y || lower(x) == lower(y) || upper(x) == upper(y)) continue;
    return false;
  }
  // Both texts must be used up, so "a" against "ab" is false.
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append(out, lower(next(text, pos)));
  return out;
}

}  // namespace kit::common

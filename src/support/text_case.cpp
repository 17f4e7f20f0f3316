#include "support/text_case.hpp"

#include <locale.h>
#include <wctype.h>

#include "support/utf8.hpp"

namespace support {
namespace {

// The C.UTF-8 locale carries the full Unicode case tables without touching the process locale.
// Made once, kept for the life of the process; without it only ASCII letters fold.
locale_t caseLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t lower(char32_t c) {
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
  const detail::Rune rune = detail::DecodeRune(text, pos);
  pos += rune.size;
  return rune.value;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next(a, i);
    const char32_t y = next(b, j);
    if (x == y || lower(x) == lower(y) || upper(x) == upper(y)) continue;
    return false;
  }
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) detail::AppendRune(out, lower(next(text, pos)));
  return out;
}

}  // namespace support

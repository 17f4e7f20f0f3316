/*
 * Decodes and encodes UTF-8 one code point at a time, and classifies code points for display.
 * DecodeRune reads the sequence at a byte offset. On any malformed input it reports a single
 * invalid byte with U+FFFD, so callers can step forward by one and resynchronise, and RuneCount
 * walks a text that way. AppendRune is the inverse for code points, and IsPrintable decides from
 * fixed control ranges and a sorted range table whether a code point is shown as it is.
 */
#include "support/utf8.hpp"

namespace support::detail {

// Precondition: at < text.size(), since the first byte is read unchecked. Example: bytes C3 A9
// give b0 = 0xC3, need = 1, value = 0x03, then (0x03 << 6) | 0x29 = 0xE9, returned with size 2.
Rune DecodeRune(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes 0x80 to 0xBF all reach the
  // else branch. min is the smallest value that needs this many bytes, so an overlong encoding of
  // a smaller value is rejected below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07u, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  // The last continuation byte sits at at + need, which must lie inside the text; a truncated
  // sequence becomes one invalid byte instead of a read past the end.
  if (at + need >= text.size()) return {0xFFFD, 1, false};
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0u) != 0x80) return {0xFFFD, 1, false};
    value = (value << 6) | (b & 0x3Fu);
  }
  // Every failure reports size 1, so the caller resumes at the very next byte.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1, false};
  return {value, need + 1, true};
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values above U+10FFFF become U+FFFD so the output stays well-formed. Example:
  // 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::size_t RuneCount(std::string_view text) {
  std::size_t count = 0;
  // DecodeRune never returns a size below 1, so the loop always advances and ends.
  for (std::size_t i = 0; i < text.size(); i += DecodeRune(text, i).size) ++count;
  return count;
}

bool IsPrintable(char32_t r) {
  // C0 controls, DEL and the C1 range are never printable.
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r < 0xA0) return true;
  // Spaces other than the ASCII blank, format characters, private use and non-characters.
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  // U+xFFFE and U+xFFFF in every plane are non-characters.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  // The table is sorted ascending with no overlaps, so the first range that starts above r proves
  // r lies in none of them and the scan stops there.
  for (const auto& range : kHidden) {
    if (r < range.first) return true;
    if (r <= range.last) return false;
  }
  return true;
}

}  // namespace support::detail

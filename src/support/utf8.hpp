// UTF-8 decoding as the host platform does it (internal to support): an invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF counts as one invalid byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support::detail {

struct Rune {
  char32_t value = 0;   // U+FFFD for an invalid byte
  std::size_t size = 1; // bytes consumed (1 for an invalid byte)
  bool valid = false;
};

Rune DecodeRune(std::string_view text, std::size_t at);
void AppendRune(std::string& out, char32_t rune);
// Code points, each invalid byte counting as one.
std::size_t RuneCount(std::string_view text);
// Whether the platform's quoting shows the code point as it is (letters, marks, numbers,
// punctuation, symbols and the ASCII blank).
bool IsPrintable(char32_t rune);

}  // namespace support::detail

#include "kit/terminal/colors.hpp"

namespace kit::terminal {
namespace {

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid UTF-8 sequence at the start of `s`, or 1 for an invalid byte (which then
// stands for one character by itself).
std::size_t SequenceLength(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  if (InRange(b0, 0xC2, 0xDF)) return s.size() >= 2 && InRange(at(1), 0x80, 0xBF) ? 2 : 1;
  if (InRange(b0, 0xE0, 0xEF)) {
    if (s.size() < 3) return 1;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    return InRange(at(1), lo, hi) && InRange(at(2), 0x80, 0xBF) ? 3 : 1;
  }
  if (InRange(b0, 0xF0, 0xF4)) {
    if (s.size() < 4) return 1;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return InRange(at(1), lo, hi) && InRange(at(2), 0x80, 0xBF) && InRange(at(3), 0x80, 0xBF) ? 4 : 1;
  }
  return 1;
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    const std::size_t n = SequenceLength(text);
    width += n == 3 ? 2 : 1;
    text.remove_prefix(n);
  }
  return width;
}

}  // namespace kit::terminal

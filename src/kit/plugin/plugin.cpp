#include "kit/plugin/plugin.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kit::plugin {
namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point whose encoding is `bytes`, or U+FFFD when they are not one well-formed one.
char32_t decode(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (bytes.size() == 1 && byte(0) < 0x80) return byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  if ((byte(0) & 0xE0) == 0xC0) {
    length = 2;
    c = byte(0) & 0x1F;
  } else if ((byte(0) & 0xF0) == 0xE0) {
    length = 3;
    c = byte(0) & 0x0F;
  } else if ((byte(0) & 0xF8) == 0xF0) {
    length = 4;
    c = byte(0) & 0x07;
  }
  if (length != bytes.size()) return 0xFFFD;
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

std::size_t leadLength(std::uint8_t first) {
  if (first < 0x80) return 1;
  if ((first & 0xE0) == 0xC0) return 2;
  if ((first & 0xF0) == 0xE0) return 3;
  if ((first & 0xF8) == 0xF0) return 4;
  return 1;
}

// Drops Unicode white space at both ends.
std::string trimSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = std::min(leadLength(static_cast<std::uint8_t>(text.front())), text.size());
    if (!isSpace(decode(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    if (!isSpace(decode(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return std::string(text);
}

}  // namespace

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

std::string Command::FullName() const { return trimSpace(Namespace + " " + Name); }

std::vector<std::string> Command::FullNames() const {
  std::vector<std::string> names{FullName()};
  if (!Alias.empty()) names.push_back(trimSpace(Namespace + " " + Alias));
  return names;
}

}  // namespace kit::plugin

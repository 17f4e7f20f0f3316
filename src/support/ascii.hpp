// ASCII-only letter case, for protocol names (HTTP headers, JSON keys, flag words) where
// locale-dependent case rules must not apply.
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace support

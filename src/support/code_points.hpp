// Counting characters the way the platform's column widths do.
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// The bytes of `text` that start a UTF-8 sequence (every byte but 10xxxxxx): its code points when
// it is well formed. Colour sequences count too; a stray continuation byte counts for nothing.
inline std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace support

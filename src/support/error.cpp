#include "support/error.hpp"

#include <cstring>

#include "support/ascii.hpp"

namespace support {

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty() && IsAsciiUpper(text[0]) && !(text.size() > 1 && IsAsciiUpper(text[1]))) text[0] = AsciiLower(text[0]);
  return text;
}

}  // namespace support

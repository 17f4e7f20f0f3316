#include "support/error.hpp"

#include <cstring>

namespace support {

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace support

// Error values that carry their final, user-facing text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace support {

struct Error {
  std::string message;  // the text shown to the user, already translated and coloured where needed
  int code = 0;         // errno of an operating-system failure, 0 otherwise

  Error() = default;
  explicit Error(std::string text, int errnoCode = 0) : message(std::move(text)), code(errnoCode) {}
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The operating system's text for an errno value as the host platform words it
// ("no such file or directory": lower-case first letter).
std::string ErrnoText(int code);

inline std::unexpected<Error> Fail(std::string text, int errnoCode = 0) {
  return std::unexpected<Error>(Error(std::move(text), errnoCode));
}

}  // namespace support

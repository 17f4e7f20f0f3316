// Error values: a kind a caller may act on, and the final, user-facing text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace support {

// What went wrong, as far as a caller acts on it. Callers branch on the kind, never on the text;
// a kind is added here only when some caller needs to tell it apart.
enum class ErrorKind {
  Failed,    // the operation failed; the text says why, and the caller only reports it
  NoAnswer,  // the remote party gave no answer at all; `detail` holds the transport's own words
};

struct Error {
  std::string message;  // the text shown to the user, already translated and coloured where needed
  int code = 0;         // errno of an operating-system failure, 0 otherwise
  ErrorKind kind = ErrorKind::Failed;
  // The plain facts behind the message, for a caller that shows them apart from it (the
  // bracketed transport errors of a request without an answer); "" when there are none.
  std::string detail;

  Error() = default;
  explicit Error(std::string text, int errnoCode = 0) : message(std::move(text)), code(errnoCode) {}
  Error(ErrorKind errorKind, std::string text) : message(std::move(text)), kind(errorKind) {}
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

// An operating-system failure as the platform words it: "<what>: <errno text>", carrying the
// errno ("open out/petstore.zip: no such file or directory").
inline Error OsError(const std::string& what, int errnoCode) {
  return Error(what + ": " + ErrnoText(errnoCode), errnoCode);
}
inline std::unexpected<Error> FailOs(const std::string& what, int errnoCode) {
  return std::unexpected<Error>(OsError(what, errnoCode));
}

inline std::unexpected<Error> Fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error(kind, std::move(text)));
}

}  // namespace support

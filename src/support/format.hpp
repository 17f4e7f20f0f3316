// Printf-style formatting with the verbs of the host platform: %s %d %v %q %T and %%,
// with flags "-" and "+", widths and precision (%-30s, %5d, %.2f also work).
// Outside text (paths, URLs, server messages) must be an argument, never the format.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/quote.hpp"  // "%q" of a text: support::Quote
#include "support/value.hpp"

namespace support {

// Formats like the host platform's Sprintf, including its error markers for bad calls:
// "%!d(string=x)" for a wrong verb, "%!s(MISSING)" for a missing argument,
// "%!(EXTRA string=x)" for arguments left over.
std::string SprintfValues(std::string_view format, std::span<const Value> args);

template <class... Args>
std::string Sprintf(std::string_view format, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return SprintfValues(format, {});
  } else {
    const Value values[] = {Value(std::forward<Args>(args))...};
    return SprintfValues(format, values);
  }
}

// The default text forms of the values; a blank goes between two neighbours when neither is
// a text (Sprint), or between all of them (Sprintln, which also appends "\n").
std::string SprintValues(std::span<const Value> args);
std::string SprintlnValues(std::span<const Value> args);

}  // namespace support

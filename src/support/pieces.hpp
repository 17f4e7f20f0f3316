// Cutting text into pieces and replacing one piece of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Every piece between any two of the `separators` (each one character), empty ones included:
// "a  b" split at " " has three, "" has one.
inline std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The text with its first `from` (when there is one) replaced by `to`.
inline std::string ReplaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  std::string result(text);
  if (const std::size_t at = result.find(from); at != std::string::npos) result.replace(at, from.size(), to);
  return result;
}

}  // namespace support

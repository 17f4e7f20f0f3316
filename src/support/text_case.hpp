// Letter case of Unicode text, for matching names the user typed against stored ones.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Whether the texts are equal under simple Unicode case folding ("nimbra" matches "Nimbra").
bool EqualFold(std::string_view a, std::string_view b);

// The text with every letter in lower case; invalid UTF-8 bytes become U+FFFD.
std::string ToLower(std::string_view text);

}  // namespace support

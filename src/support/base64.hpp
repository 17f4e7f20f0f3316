// Base64 with the standard alphabet (RFC 4648, "+" and "/", with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

std::string Base64Encode(std::string_view bytes);
// Strict decoding: the length must be a multiple of 4 with correct padding; nullopt on any error.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace support

// The user's identity as the access token carries it.
#pragma once

#include <string>
#include <string_view>

namespace kit::configuration {

struct TokenInfo {
  std::string Username;   // "user_name"
  std::string UserEmail;  // "email"
  std::string UserGUID;   // "user_id"
};

// Reads the identity from a stored "<type> <JWT>" value without checking the signature; a
// value that cannot be decoded at any step gives an empty identity.
TokenInfo DecodeTokenInfo(std::string_view accessToken);

}  // namespace kit::configuration

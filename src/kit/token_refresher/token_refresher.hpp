// Trades the stored refresh token for a new access token at the platform's token service and
// stores both through the host configuration store.
#pragma once

#include <memory>
#include <string>

#include "kit/configuration/core_config.hpp"
#include "kit/rest/client.hpp"
#include "support/error.hpp"

namespace kit::token_refresher {

struct Tokens {
  std::string AccessToken;   // "<type> <token>", as stored
  std::string RefreshToken;
};

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;
  // The new tokens, stored before they are returned; on failure the stored ones are left as
  // they were. No token ever appears in an error text.
  virtual support::Expected<Tokens> RefreshAuthToken() = 0;
};

// The token service turned the refresh token down.
struct InvalidTokenError {
  std::string Description;
  std::string Message() const;  // "Invalid auth token: <Description>"
};

// What error texts show in place of a token.
inline constexpr std::string_view kHiddenToken = "[PRIVATE DATA HIDDEN]";

// A refresher that posts the store's refresh token to "<UaaEndpoint>/oauth/token" through
// `client` and stores the answer with SetAccessToken, then SetRefreshToken.
std::unique_ptr<TokenRefresher> NewTokenRefresher(std::shared_ptr<configuration::ReadWriter> config,
                                                  rest::Client client);

}  // namespace kit::token_refresher

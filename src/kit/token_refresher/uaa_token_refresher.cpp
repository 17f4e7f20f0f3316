/*
 * Refreshes the access token: RefreshAuthToken reads the stored tokens and posts a refresh-token
 * grant to the token service through the REST client. The reply is decoded into tokenResponse on
 * success or errorResponse on failure, using the JSON bindings below. Every failure text passes
 * through a scrubber that swaps each known token for kHiddenToken. Only a reply with no error
 * code, a 2xx status and a non-empty access token is stored, access token first and then the
 * refresh token if the service sent one.
 */
#include <utility>

#include "kit/token_refresher/token_refresher.hpp"
#include "support/base64.hpp"
#include "support/format.hpp"

namespace kit::token_refresher {
namespace {

// The token service's answer on success.
struct tokenResponse {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
};

// The token service's answer on failure.
struct errorResponse {
  std::string Code;
  std::string Description;
};

}  // namespace
}  // namespace kit::token_refresher

template <>
struct support::json::Binding<kit::token_refresher::tokenResponse> {
  using R = kit::token_refresher::tokenResponse;
  static constexpr std::string_view name = "tokenResponse";
  static constexpr auto fields = std::tuple{support::json::Field{"access_token", &R::AccessToken},
                                            support::json::Field{"token_type", &R::TokenType},
                                            support::json::Field{"refresh_token", &R::RefreshToken}};
};

template <>
struct support::json::Binding<kit::token_refresher::errorResponse> {
  using R = kit::token_refresher::errorResponse;
  static constexpr std::string_view name = "errorResponse";
  static constexpr auto fields = std::tuple{support::json::Field{"error", &R::Code},
                                            support::json::Field{"error_description", &R::Description}};
};

namespace kit::token_refresher {
namespace {

// Replaces each occurrence of secret with kHiddenToken, resuming the search after the inserted
// placeholder so it is never rescanned; an empty secret is skipped, since find would match it at
// every position.
void ReplaceAll(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHiddenToken.size())) {
    text.replace(at, secret.size(), kHiddenToken);
  }
}

class uaaTokenRefresher final : public TokenRefresher {
 public:
  uaaTokenRefresher(std::shared_ptr<configuration::ReadWriter> config, rest::Client client)
      : config_(std::move(config)), client_(std::move(client)) {}

  support::Expected<Tokens> RefreshAuthToken() override {
    const std::string refreshToken = config_->RefreshToken();
    const std::string accessToken = config_->AccessToken();
    // Servers may quote the token they turn down; no token leaves this function in a message.
    std::vector<std::string> secrets = {refreshToken, accessToken};
    // A stored access token reads "<type> <token>", so the bare token after the first blank is
    // hidden too; for "bearer abc" the secrets gain "abc".
    if (const auto blank = accessToken.find(' '); blank != std::string::npos) {
      secrets.push_back(accessToken.substr(blank + 1));
    }
    // The lambda holds secrets by reference, so tokens pushed later from the reply are scrubbed as
    // well.
    auto fail = [&secrets](std::string text) {
      for (const auto& secret : secrets) ReplaceAll(text, secret);
      return support::Fail(std::move(text));
    };

    rest::Request request("POST", support::Sprintf("%s/oauth/token", config_->UaaEndpoint()));
    // Basic authentication with the fixed user "cf" and an empty password.
    request.Set("Authorization", "Basic " + support::Base64Encode("cf:"));
    request.Field("refresh_token", refreshToken).Field("grant_type", "refresh_token").Field("scope", "");

    tokenResponse tokens;
    errorResponse failure;
    // The code relies on response being set whenever outcome.error is empty.
    const rest::Outcome outcome = client_.Do(request, rest::Into(tokens), rest::Into(failure));
    if (outcome.error) return fail(outcome.error->message);
    const http::Response& response = *outcome.response;
    // The reply's own tokens may be echoed in the texts built below, so they join the secrets
    // before any failure is reported.
    secrets.push_back(tokens.AccessToken);
    secrets.push_back(tokens.RefreshToken);
    // Checks run in order: error code, then status, then an empty access token; a reply with code
    // "invalid-token" yields "Invalid auth token: <description>" whatever its status.
    if (failure.Code == "invalid-token") return fail(InvalidTokenError{failure.Description}.Message());
    if (!failure.Code.empty()) {
      return fail(support::Sprintf("Error response from server. StatusCode: %d; description: %s", response.status,
                                   failure.Description));
    }
    // A non-2xx reply with no error code reports the status and body, with tokens scrubbed.
    if (response.status < 200 || response.status > 299) {
      return fail(rest::ErrorResponse{response.status, response.body}.Error());
    }
    // An answer without an access token would log the user out and lose the refresh token.
    if (tokens.AccessToken.empty()) return fail(rest::ErrorResponse{response.status, response.body}.Error());

    Tokens fresh;
    // For token_type "bearer" and access_token "abc" this gives "bearer abc", the stored form.
    fresh.AccessToken = support::Sprintf("%s %s", tokens.TokenType, tokens.AccessToken);
    config_->SetAccessToken(fresh.AccessToken);
    // A service that issues no new refresh token expects the old one to be kept.
    fresh.RefreshToken = tokens.RefreshToken.empty() ? refreshToken : tokens.RefreshToken;
    // An empty refresh token in the reply keeps the stored one, which needs no write.
    if (!tokens.RefreshToken.empty()) config_->SetRefreshToken(tokens.RefreshToken);
    return fresh;
  }

 private:
  std::shared_ptr<configuration::ReadWriter> config_;
  rest::Client client_;
};

}  // namespace

std::string InvalidTokenError::Message() const { return "Invalid auth token: " + Description; }

std::unique_ptr<TokenRefresher> NewTokenRefresher(std::shared_ptr<configuration::ReadWriter> config,
                                                  rest::Client client) {
  return std::make_unique<uaaTokenRefresher>(std::move(config), std::move(client));
}

}  // namespace kit::token_refresher

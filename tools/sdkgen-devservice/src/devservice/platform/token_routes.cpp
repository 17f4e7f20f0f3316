// The token service: the password grant (used by the host's login) and the refresh grant.

#include "devservice/http/service_state.hpp"

namespace devservice {
namespace {

// The platform's command-line clients authenticate as the client "cf" with an empty secret,
// by HTTP Basic authentication or as form fields.
bool knownClient(const httplib::Request& request) {
  // Basic credentials must decode to exactly "cf:"; when such a header is present, the form fields
  // are never consulted.
  const std::string header = request.get_header_value("Authorization");
  if (header.starts_with("Basic ")) {
    const auto credentials = Base64Decode(header.substr(6));
    return credentials && *credentials == "cf:";
  }
  return request.get_param_value("client_id") == "cf" && request.get_param_value("client_secret").empty();
}

void sendFailure(httplib::Response& response, int status, const std::string& code, const std::string& description) {
  SendJson(response, status, {{"error", code}, {"error_description", description}});
}

// Each success issues a new access token and a new refresh token; expires_in comes from the
// authority's configured lifetime, and no-store keeps these responses out of caches.
void sendTokens(ServiceState& state, httplib::Response& response, const TokenUser& user, const char* grant) {
  response.set_header("Cache-Control", "no-store");
  SendJson(response, 200,
           {{"access_token", state.tokens.IssueAccessToken(user, grant)},
            {"token_type", "bearer"},
            {"refresh_token", state.tokens.IssueRefreshToken(user)},
            {"expires_in", state.tokens.AccessLifetime().count()},
            {"scope", "cloud_controller.read cloud_controller.write openid"},
            {"jti", RandomHex(16)}});
}

}  // namespace

void AddTokenRoutes(httplib::Server& server, ServiceState& state) {
  server.Post("/uaa/oauth/token", [&state](const httplib::Request& request, httplib::Response& response) {
    if (!knownClient(request)) {
      sendFailure(response, 401, "unauthorized", "Bad client credentials");
      return;
    }
    // A missing grant_type reads as empty and ends in the unsupported-grant reply.
    const std::string grant = request.get_param_value("grant_type");
    if (grant == "password") {
      const User* user = state.platform.UserByName(request.get_param_value("username"));
      // An unknown user and a wrong password get the same reply.
      if (user == nullptr || user->password != request.get_param_value("password")) {
        sendFailure(response, 401, "unauthorized", "Bad credentials");
        return;
      }
      sendTokens(state, response, TokenUser{user->guid, user->username, user->email}, "password");
    } else if (grant == "refresh_token") {
      // Redeeming removes the refresh token, so each one works only once; sendTokens then issues a
      // new one in its place.
      auto user = state.tokens.RedeemRefreshToken(request.get_param_value("refresh_token"));
      if (!user) {
        sendFailure(response, 401, "invalid-token", "The refresh token is unknown, expired or already used");
        return;
      }
      sendTokens(state, response, *user, "refresh_token");
    } else {
      sendFailure(response, 400, "unsupported_grant_type", "Unsupported grant type: " + grant);
    }
  });
}

}  // namespace devservice

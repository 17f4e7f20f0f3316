/*
 * Shared helpers for the route handlers: JSON replies, bearer-token checks and the app definition
 * routes. ServeAppPath and the /apps/ handler apply the same match, so the fetcher's shortcut
 * returns the text the HTTPS listener would serve.
 */
#include "devservice/http/service_state.hpp"

#include "support/ascii.hpp"

namespace devservice {

void SendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

std::optional<TokenUser> Authenticate(const httplib::Request& request, const TokenAuthority& tokens) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The scheme and its space are matched case-insensitively. The header must be longer than
  // "bearer ", so "Bearer " alone yields no user.
  if (header.size() <= kScheme.size() || !support::EqualsIgnoreAsciiCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return tokens.VerifyAccessToken(std::string_view(header).substr(kScheme.size()));
}

std::optional<std::string> ServiceState::ServeAppPath(const std::string& path) const {
  constexpr std::string_view kPrefix = "/apps/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string rest = path.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const App* app = platform.AppByRoute(rest.substr(0, slash));
  // "/apps/pets/openapi.json" splits into route "pets" and "/openapi.json", which must equal
  // definitionPath exactly. An app with an empty definitionPath serves nothing.
  if (app == nullptr || app->definitionPath.empty() || rest.substr(slash) != app->definitionPath) return std::nullopt;
  return app->definitionText;
}

void AddAppRoutes(httplib::Server& server, ServiceState& state) {
  // Group 1 is the route name, which holds no slash, and group 2 is the rest of the path starting
  // with its slash.
  server.Get(R"(/apps/([^/]+)(/.*))", [&state](const httplib::Request& request, httplib::Response& response) {
    const App* app = state.platform.AppByRoute(request.matches[1]);
    if (app != nullptr && !app->definitionPath.empty() && request.matches[2] == app->definitionPath) {
      response.set_content(app->definitionText, app->definitionContentType);
      return;
    }
    response.status = 404;
    response.set_content("Nothing is published at " + request.path + "\n", "text/plain");
  });
}

}  // namespace devservice

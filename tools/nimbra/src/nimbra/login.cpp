/*
 * Logs a user in to a Cloud Foundry API and gathers the session the host stores. `LogIn` first
 * reads GET /v2/info for the API version and the token service, then makes a password grant there,
 * then pages through the organizations and, once one is chosen, that organization's spaces,
 * printing progress on `out` at each step. `listAll` follows the API's next_url links and `choose`
 * picks an entry by name or the sole entry. Each failure along the way ends the login with a
 * message instead of a partial session.
 */
#include "nimbra/login.hpp"

#include <nlohmann/json.hpp>

#include "nimbra/http.hpp"

namespace nimbra {
namespace {

using Json = nlohmann::json;

// Caps the pages `listAll` follows, so a list whose next_url never runs out stops after 20
// requests and returns what it has gathered.
constexpr int kMaxPages = 20;

// A missing key, a non-string value or a non-object `object` all give "", so optional fields read
// the same way everywhere.
std::string text(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string trimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

struct Named {
  std::string guid;
  std::string name;
  bool allowSsh = false;
};

// Every resource of a paged list of the API ("next_url" is relative to the API endpoint).
std::expected<std::vector<Named>, std::string> listAll(const std::string& api, std::string path,
                                                       const std::string& authorization) {
  std::vector<Named> result;
  // The loop ends when a page has no next_url (path becomes "") or after kMaxPages pages.
  for (int page = 0; page < kMaxPages && !path.empty(); ++page) {
    auto answer = HttpGet(api + path, authorization);
    if (!answer) return std::unexpected(answer.error());
    // Parsed without exceptions: a body that is not JSON yields a discarded value, which fails
    // is_object below.
    const Json body = Json::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !body.is_object()) {
      const std::string description = body.is_object() ? text(body, "description") : std::string();
      return std::unexpected("the API answered " + std::to_string(answer->status) + " to " + path +
                             (description.empty() ? "" : ": " + description));
    }
    if (body.contains("resources") && body["resources"].is_array()) {
      for (const auto& resource : body["resources"]) {
        // Resources lacking metadata or entity are skipped rather than failing the list; a missing
        // guid or name reads as "".
        if (!resource.is_object() || !resource.contains("metadata") || !resource.contains("entity")) continue;
        const Json& entity = resource["entity"];
        Named named{text(resource["metadata"], "guid"), text(entity, "name"), false};
        if (entity.is_object() && entity.contains("allow_ssh") && entity["allow_ssh"].is_boolean()) {
          named.allowSsh = entity["allow_ssh"].get<bool>();
        }
        result.push_back(std::move(named));
      }
    }
    path = text(body, "next_url");
  }
  return result;
}

// The entry named `wanted`, or the only entry when none is wanted; nothing when the choice is open.
std::expected<std::optional<Named>, std::string> choose(const std::vector<Named>& entries, const std::string& wanted,
                                                        const std::string& kind) {
  // With no name asked for, a single entry is taken automatically, while zero or several leave the
  // choice open (nullopt), which is not an error.
  if (wanted.empty()) {
    if (entries.size() == 1) return entries.front();
    return std::nullopt;
  }
  // The first entry whose name matches exactly wins.
  for (const auto& entry : entries) {
    if (entry.name == wanted) return entry;
  }
  return std::unexpected(kind + " " + wanted + " not found");
}

std::string names(const std::vector<Named>& entries) {
  std::string result;
  for (const auto& entry : entries) result += (result.empty() ? "" : ", ") + entry.name;
  return result;
}

}  // namespace

std::expected<Session, std::string> LogIn(const LoginRequest& request, std::ostream& out) {
  Session session;
  session.target = trimSlash(request.api);
  out << "API endpoint: " << session.target << "\n";
  auto info = HttpGet(session.target + "/v2/info", "");
  if (!info) return std::unexpected(info.error());
  const Json infoBody = Json::parse(info->body, nullptr, false);
  if (info->status != 200 || !infoBody.is_object()) {
    return std::unexpected(session.target + " does not look like a Cloud Foundry API (GET /v2/info answered " +
                           std::to_string(info->status) + ")");
  }
  session.apiVersion = text(infoBody, "api_version");
  session.authorizationEndpoint = trimSlash(text(infoBody, "authorization_endpoint"));
  session.uaaEndpoint = trimSlash(text(infoBody, "token_endpoint"));
  // Falls back to the authorization endpoint when /v2/info names no token endpoint; only when both
  // are empty does the login stop.
  if (session.uaaEndpoint.empty()) session.uaaEndpoint = session.authorizationEndpoint;
  if (session.uaaEndpoint.empty()) return std::unexpected(std::string("the API names no token service"));

  out << "Authenticating...\n";
  auto token = HttpPostForm(session.uaaEndpoint + "/oauth/token", "Basic Y2Y6",  // "cf:" in base64
                            {{"grant_type", "password"},
                             {"username", request.username},
                             {"password", request.password},
                             {"scope", ""}});
  if (!token) return std::unexpected(token.error());
  const Json tokenBody = Json::parse(token->body, nullptr, false);
  // 401 is tested before the general status check so rejected credentials get their own message.
  if (token->status == 401) return std::unexpected(std::string("Credentials were rejected, please try again."));
  if (token->status != 200 || !tokenBody.is_object() || text(tokenBody, "access_token").empty()) {
    const std::string description = tokenBody.is_object() ? text(tokenBody, "error_description") : std::string();
    return std::unexpected("the token service answered " + std::to_string(token->status) +
                           (description.empty() ? "" : ": " + description));
  }
  std::string type = text(tokenBody, "token_type");
  // A missing token_type defaults to "bearer", giving an Authorization value such as "bearer abc"
  // that the list requests below carry.
  if (type.empty()) type = "bearer";
  session.accessToken = type + " " + text(tokenBody, "access_token");
  session.refreshToken = text(tokenBody, "refresh_token");
  out << "OK\n\n";

  auto orgs = listAll(session.target, "/v2/organizations", session.accessToken);
  if (!orgs) return std::unexpected(orgs.error());
  auto org = choose(*orgs, request.org, "Organization");
  if (!org) return std::unexpected(org.error());
  // Spaces are listed only once an organization is chosen, since they are looked up under that
  // organization's guid.
  if (*org) {
    session.orgGuid = (*org)->guid;
    session.orgName = (*org)->name;
    out << "Targeted org " << session.orgName << "\n";
    auto spaces = listAll(session.target, "/v2/organizations/" + session.orgGuid + "/spaces", session.accessToken);
    if (!spaces) return std::unexpected(spaces.error());
    auto space = choose(*spaces, request.space, "Space");
    if (!space) return std::unexpected(space.error());
    if (*space) {
      session.spaceGuid = (*space)->guid;
      session.spaceName = (*space)->name;
      session.spaceAllowsSsh = (*space)->allowSsh;
      out << "Targeted space " << session.spaceName << "\n";
    } else if (!spaces->empty()) {
      out << "No space targeted; log in with -s SPACE to choose one of: " << names(*spaces) << "\n";
    }
  } else if (!request.space.empty()) {
    return std::unexpected(std::string("a space can only be targeted together with its organization (-o ORG)"));
  } else if (!orgs->empty()) {
    out << "No org targeted; log in with -o ORG to choose one of: " << names(*orgs) << "\n";
  }
  out << "\nAPI endpoint:   " << session.target << " (API version: " << session.apiVersion << ")\n"
      << "User:           " << request.username << "\n"
      << "Org:            " << (session.orgName.empty() ? "(none)" : session.orgName) << "\n"
      << "Space:          " << (session.spaceName.empty() ? "(none)" : session.spaceName) << "\n";
  return session;
}

}  // namespace nimbra

/*
 * Builds the Cloud Foundry client's version-3 configuration file from a login session and writes
 * it to disk. SaveCloudFoundryConfig reads the current file, if there is one, and passes its text
 * to RenderCloudFoundryConfig. That function takes the endpoints, tokens, org and space from the
 * session. It keeps a few settings from the old text only when that text is a version-3 object.
 */
#include "nimbra/cf_config.hpp"

#include <nlohmann/json.hpp>

#include "nimbra/files.hpp"

namespace nimbra {

std::string RenderCloudFoundryConfig(const Session& session, const std::string& previous) {
  using Json = nlohmann::ordered_json;
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so a corrupt file is handled like an absent one instead of aborting the login.
  const Json old = previous.empty() ? Json() : Json::parse(previous, nullptr, false);
  // The is_object test runs first, so value() is only called on an object; any other ConfigVersion
  // makes every kept setting fall back to its default.
  const bool usable = old.is_object() && old.value("ConfigVersion", Json()) == 3;
  // A kept value must have the type the format gives it.
  auto kept = [&](const char* key, Json fallback) {
    if (!usable || !old.contains(key)) return fallback;
    const Json& value = old[key];
    // Signed and unsigned integers count as the same kind: an old AsyncTimeout of 30 parses as
    // unsigned, yet still replaces the signed fallback 0.
    const bool sameKind = (value.is_number_integer() && fallback.is_number_integer()) || value.type() == fallback.type();
    if (!sameKind) return fallback;
    return value;
  };
  // The session carries no quota, so this block is always written with an empty name and zero
  // limits.
  Json quota = {{"name", ""},
                {"memory_limit", 0},
                {"instance_memory_limit", 0},
                {"total_routes", 0},
                {"total_services", 0},
                {"non_basic_services_allowed", false},
                {"app_instance_limit", 0}};
  // Used only when the old file has no usable PluginRepos array.
  Json repositories = Json::array({{{"Name", "CF-Community"}, {"URL", "https://plugins.cloudfoundry.org"}}});
  // ordered_json keeps insertion order, so the keys are written in exactly the order listed here.
  Json file = {
      {"ConfigVersion", 3},
      {"Target", session.target},
      {"APIVersion", session.apiVersion},
      {"AuthorizationEndpoint", session.authorizationEndpoint},
      {"LoggregatorEndPoint", kept("LoggregatorEndPoint", "")},
      {"DopplerEndPoint", kept("DopplerEndPoint", "")},
      {"UaaEndpoint", session.uaaEndpoint},
      {"RoutingAPIEndpoint", kept("RoutingAPIEndpoint", "")},
      {"AccessToken", session.accessToken},
      {"UAAOAuthClient", "cf"},
      {"UAAOAuthClientSecret", ""},
      {"SSHOAuthClient", kept("SSHOAuthClient", "ssh-proxy")},
      {"RefreshToken", session.refreshToken},
      {"OrganizationFields", {{"GUID", session.orgGuid}, {"Name", session.orgName}, {"QuotaDefinition", quota}}},
      {"SpaceFields", {{"GUID", session.spaceGuid}, {"Name", session.spaceName}, {"AllowSSH", session.spaceAllowsSsh}}},
      {"SSLDisabled", false},
      {"AsyncTimeout", kept("AsyncTimeout", 0)},
      {"Trace", kept("Trace", "")},
      {"ColorEnabled", kept("ColorEnabled", "")},
      {"Locale", kept("Locale", "")},
      {"PluginRepos", kept("PluginRepos", repositories)},
      {"MinCLIVersion", kept("MinCLIVersion", "")},
      {"MinRecommendedCLIVersion", kept("MinRecommendedCLIVersion", "")}};
  return file.dump(2);
}

std::expected<void, std::string> SaveCloudFoundryConfig(const std::filesystem::path& file, const Session& session) {
  std::string previous;
  std::error_code error;
  // A missing or unreadable file leaves previous empty, so the defaults are written instead of the
  // save failing.
  if (std::filesystem::exists(file, error)) {
    if (auto content = ReadFile(file)) previous = *content;
  }
  // Mode 0600, because the text holds the access and refresh tokens.
  return WriteFileAtomically(file, RenderCloudFoundryConfig(session, previous), 0600);
}

}  // namespace nimbra

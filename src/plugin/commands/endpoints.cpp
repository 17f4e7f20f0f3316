/*
 * Derives the two service endpoints from the host's API endpoint by replacing its first "api" with
 * a label from the build configuration, and makes the "Authorization" value from the access token;
 * all three are plain text replacements.
 */
#include "plugin/commands/endpoints.hpp"

#include "build_config.hpp"
#include "support/pieces.hpp"

namespace plugin::commands {
std::string getCloudFoundryAPIEndpoint(std::string_view apiEndpoint) {
  return support::ReplaceFirst(apiEndpoint, "api", build_config::kCloudFoundryProxyLabel);
}

std::string getSDKGenServiceAPIEndpoint(std::string_view apiEndpoint) {
  return support::ReplaceFirst(apiEndpoint, "api", build_config::kSdkGenServiceLabel);
}

std::string formatBearerTokenForSDKGen(std::string_view accessToken) {
  return support::ReplaceFirst(accessToken, "bearer", "Bearer");
}

}  // namespace plugin::commands

#include "plugin/commands/endpoints.hpp"

#include "build_config.hpp"

namespace plugin::commands {
namespace {

std::string replaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  std::string result(text);
  if (const std::size_t at = result.find(from); at != std::string::npos) result.replace(at, from.size(), to);
  return result;
}

}  // namespace

std::string getCloudFoundryAPIEndpoint(std::string_view apiEndpoint) {
  return replaceFirst(apiEndpoint, "api", build_config::kCloudFoundryProxyLabel);
}

std::string getSDKGenServiceAPIEndpoint(std::string_view apiEndpoint) {
  return replaceFirst(apiEndpoint, "api", build_config::kSdkGenServiceLabel);
}

std::string formatBearerTokenForSDKGen(std::string_view accessToken) {
  return replaceFirst(accessToken, "bearer", "Bearer");
}

}  // namespace plugin::commands

// The service endpoints derived from the host's API endpoint, and the authorisation value.
#pragma once

#include <string>
#include <string_view>

namespace plugin::commands {

// The API endpoint with its first "api" replaced by the build's Cloud Foundry proxy label
// (unchanged when it holds no "api").
std::string getCloudFoundryAPIEndpoint(std::string_view apiEndpoint);
// The same with the build's SDK generation service label.
std::string getSDKGenServiceAPIEndpoint(std::string_view apiEndpoint);

// The access token with its first "bearer" written "Bearer": the "Authorization" value.
std::string formatBearerTokenForSDKGen(std::string_view accessToken);

}  // namespace plugin::commands

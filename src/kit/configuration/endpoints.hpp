// The host's own service addresses that the kit writes into new files or answers by default.
#pragma once

#include <string_view>

namespace kit::configuration {

// Name and address of the plugin repository written into a new host settings file.
inline constexpr std::string_view kDefaultPluginRepoName = "Nimbra";
inline constexpr std::string_view kDefaultPluginRepoURL = "https://plugins.nimbra.cloud/list";

// Answered by CLIInfoEndpoint() while the settings file holds none.
inline constexpr std::string_view kDefaultCLIInfoEndpoint = "https://cli.nimbra.cloud/info";

// Name and address of the plugin repository written into a new Cloud Foundry file.
inline constexpr std::string_view kCFCommunityPluginRepoName = "CF-Community";
inline constexpr std::string_view kCFCommunityPluginRepoURL = "https://plugins.cloudfoundry.org";

}  // namespace kit::configuration

// The definition an app of the space publishes, as generate and validate use it.
#pragma once

#include <string>

#include "plugin/api/cloud_foundry_api.hpp"
#include "support/error.hpp"

namespace plugin::commands {

// The message for an app that sets no definition path (translated, the variable's name in
// colour).
std::string noDefinitionPathMessage();

// The URL of the definition that the app named `appName` publishes, or the failure: the
// lookup's, or noDefinitionPathMessage for an app that sets no path. A URL that did not answer
// this machine is still the URL: the service may reach what this machine cannot.
support::Expected<std::string> appDefinitionURL(api::CloudFoundryAPI& apps, const std::string& appName,
                                                const std::string& spaceGUID, const std::string& token);

}  // namespace plugin::commands

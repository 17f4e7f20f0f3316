// The plugin's commands as data: namespace, flags, definitions, the help template and the
// shared spinner, built once at start-up in the chosen locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/spinner.hpp"

namespace plugin::commands {

extern kit::plugin::Namespace NAMESPACE;              // "sdk" and its translated description
extern std::vector<cli::CommandDefinition> CLI_COMMANDS;   // generate, validate, list (no actions)
extern std::string COMMAND_HELP_TEMPLATE;             // help of one command, headings translated

// The platforms generate serves, in the order their flags win when several are given (ios over
// android over swift): the flag's name and the platform's name at the generation service.
struct Platform {
  std::string_view flag;
  std::string_view service;
};
inline constexpr Platform kPlatforms[] = {{"ios", "ios_swift"}, {"android", "android"}, {"swift", "server_swift"}};

extern cli::FlagDefinition cmdGenerateFlagPlatformAndroid;
extern cli::FlagDefinition cmdGenerateFlagPlatformIos;
extern cli::FlagDefinition cmdGenerateFlagPlatformSwiftServer;
extern cli::FlagDefinition cmdGenerateFlagUnzip;
extern cli::FlagDefinition cmdGenerateFlagOutput;
extern cli::FlagDefinition cmdListFlagURL;

// Start-up: translates the texts, builds the table and the help template, creates the
// spinner. Needs T and the colour decision to be ready.
void InitCommandTable();

cli::CommandDefinition getGenerateCommand(std::string_view namespaceName);
cli::CommandDefinition getValidateCommand(std::string_view namespaceName);
cli::CommandDefinition getListCommand(std::string_view namespaceName);

// The command records of the plugin metadata, in table order.
std::vector<kit::plugin::Command> GetPluginCommandDefinition();

// The one spinner shared by all commands (created by InitCommandTable).
cli::Spinner& uiSpinner();

}  // namespace plugin::commands

// The program's plugin object: its metadata, and the dispatch of a command line to the
// generate, validate and list commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "plugin/cli/cli_app.hpp"

namespace plugin {

class SdkGenPlugin : public kit::plugin::Plugin {
 public:
  // Name "Orvane-sdk-gen", version 0.1.21, oldest host 0.4.2, namespace sdk and its commands.
  kit::plugin::PluginMetadata GetMetadata() override;
  // Runs one command line and ends the process: the only place a command run ends. The command
  // returns its outcome (cli::Outcome), reported here: a failure with FAILED and its message,
  // status 1; a usage error status 1; help and success status 0; an unknown help topic status 3.
  // A command abort raised by code that could not return (the host's files): a decimal-integer
  // text is the exit status, any other text is written as it is and the status is 1. Any other
  // exception is reported as an unexpected error, status 1.
  void Run(kit::plugin::PluginContext& context, const std::vector<std::string>& args) override;
};

// The command-line application over the command table, each command bound to its action.
cli::CommandLineApp GetPluginAppDefinition(std::string_view name, kit::plugin::PluginContext& context,
                                                int major, int minor, int build);

// The exit status an abort text stands for: its value when the text is an optional sign and
// digits within the 64-bit range, else nothing.
std::optional<std::int64_t> AbortExitStatus(std::string_view text);

}  // namespace plugin

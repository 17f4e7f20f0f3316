// The generate command: an SDK for one platform from an OpenAPI definition.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/archive/unzip.hpp"
#include "plugin/cli/outcome.hpp"
#include "support/error.hpp"

namespace plugin::commands {

struct generate {
  std::unique_ptr<kit::terminal::UI> ui;
  kit::plugin::PluginContext* context = nullptr;
  std::map<std::string, std::string> platforms;  // platform flag name -> service platform name

  // Runs the command and returns how it ended.
  cli::Outcome Run(const cli::Invocation& invocationContext);
};

// Unpacks the downloaded SDK archive open as `archiveFd` (archive::unzip, what the previous SDK
// leaves in `leftover`). A failure is generate's message; unzip's own reason ("... leaves the
// target directory") is kept in the error's detail and not shown.
support::Status unzipDownloadedSdk(int archiveFd, const std::string& target, const archive::SdkName& sdkName,
                                   std::optional<support::Error>* leftover);

}  // namespace plugin::commands

// The generate command: an SDK for one platform from an OpenAPI definition.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/outcome.hpp"

namespace plugin::commands {

struct generate {
  std::unique_ptr<kit::terminal::UI> ui;
  kit::plugin::PluginContext* context = nullptr;
  std::map<std::string, std::string> platforms;  // platform flag name -> service platform name

  // Runs the command and returns how it ended.
  cli::Outcome Run(const cli::Invocation& invocationContext);
};

}  // namespace plugin::commands

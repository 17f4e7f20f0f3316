// The list command: the apps of a space with the readiness of their OpenAPI definitions.
#pragma once

#include <memory>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/outcome.hpp"

namespace plugin::commands {

struct list {
  std::unique_ptr<kit::terminal::UI> ui;
  kit::plugin::PluginContext* context = nullptr;

  // Runs the command and returns how it ended.
  cli::Outcome Run(const cli::Invocation& invocationContext);
};

}  // namespace plugin::commands

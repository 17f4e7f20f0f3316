// The list command: the apps of a space with the readiness of their OpenAPI definitions.
#pragma once

#include <memory>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"

namespace plugin::commands {

struct list {
  std::unique_ptr<kit::terminal::UI> ui;
  kit::plugin::PluginContext* context = nullptr;

  // Runs the command; a failure ends it with CommandFailure (FAILED, status 1).
  void Run(const cli::Invocation& invocationContext);
};

}  // namespace plugin::commands

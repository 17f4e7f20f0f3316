// The validate command: whether an OpenAPI definition is fit for SDK generation.
#pragma once

#include <memory>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/outcome.hpp"

namespace plugin::commands {

struct Validate {
  std::unique_ptr<kit::terminal::UI> ui;
  kit::plugin::PluginContext* context = nullptr;

  // Runs the command and returns how it ended: Done once a verdict was shown, valid or not.
  cli::Outcome Run(const cli::Invocation& invocationContext);
};

}  // namespace plugin::commands

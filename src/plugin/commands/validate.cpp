#include "plugin/commands/validate.hpp"

#include "plugin/commands/command_helpers.hpp"

namespace plugin::commands {

void Validate::Run(const Invocation& invocationContext) {
  const std::vector<std::string> args = beginCommand(invocationContext, *ui, "validate");

  if (const auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    failAndExit(*ui, loggedIn.error().message);
  }

  if (args.size() != 1) failWithUsage(invocationContext, *ui);

  // The validation continues here: spinner, the kind of location, the service request and
  // the verdict.
}

}  // namespace plugin::commands

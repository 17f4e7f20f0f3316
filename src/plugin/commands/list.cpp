#include "plugin/commands/list.hpp"

#include "plugin/commands/command_helpers.hpp"

namespace plugin::commands {

void list::Run(const Invocation& invocationContext) {
  const std::vector<std::string> args = beginCommand(invocationContext, *ui, "list");

  if (const auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    failAndExit(*ui, loggedIn.error().message);
  }

  if (args.size() > 1) failWithUsage(invocationContext, *ui);

  // The listing continues here: the space (current, or looked up by name), the spinner, the
  // apps request and the table.
}

}  // namespace plugin::commands

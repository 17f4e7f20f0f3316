// What every command does first, and its ways of ending early. A command never ends the process
// and raises nothing to end itself: it returns its Outcome, which SdkGenPlugin::Run reports,
// choosing the exit status, in one place.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/outcome.hpp"
#include "plugin/cli/spinner.hpp"
#include "support/error.hpp"

namespace plugin::commands {

// The command's positional arguments; for a lone "help", "Help" or "HELP" the help of `name`
// is shown and the outcome is HelpShown.
std::expected<std::vector<std::string>, cli::Outcome> beginCommand(const cli::Invocation& invocation, kit::terminal::UI& ui,
                                                              std::string_view name);

// How many positional arguments a command takes; any other number is a usage error.
struct ArgumentCount {
  std::size_t least = 0;
  std::size_t most = std::numeric_limits<std::size_t>::max();
};

// What a command sends with: the two service endpoints derived from the host's API endpoint and
// the authorisation value made from its access token.
struct ServiceAccess {
  std::string sdkGenEndpoint;        // getSDKGenServiceAPIEndpoint
  std::string cloudFoundryEndpoint;  // getCloudFoundryAPIEndpoint
  std::string authorization;         // formatBearerTokenForSDKGen
};

struct CommandStart {
  std::vector<std::string> args;  // the positional arguments
  ServiceAccess access;
};

// The command's own reading of its arguments, which may end the command (a usage error, a name
// that cannot be used): the outcome then, nothing to go on.
using ArgumentCheck = std::function<std::optional<cli::Outcome>(const std::vector<std::string>& args)>;

// What every command does before its work, in this order: beginCommand (a lone "help"), the
// login check, a usage error for an argument count outside `count`, `check` when given, then
// libcurl's set-up and the endpoints and authorisation value.
std::expected<CommandStart, cli::Outcome> startCommand(const cli::Invocation& invocation, kit::terminal::UI& ui,
                                                       kit::plugin::PluginContext& context, std::string_view name,
                                                       ArgumentCount count, const ArgumentCheck& check = nullptr);

// Reports a usage error (FAILED, "Incorrect Usage.", the lines, the command's help); the outcome
// is UsageError.
cli::Outcome failWithUsage(const cli::Invocation& invocation, kit::terminal::UI& ui,
                      const std::vector<std::string>& messages = {});

// An error with the translated not-logged-in message when the session has no access token.
support::Status failIfUserisNotLoggedIn(kit::plugin::PluginContext& context);

// Stops the shared spinner (when running) and blanks its line, leaving the cursor at its start.
void spinnerSlowStop();
void spinnerSlowStop(cli::Spinner& spinner);

// Writes FAILED and the message on a line of its own: a spinner still turning is stopped and its
// line blanked first (the message as it stands).
void reportFailure(kit::terminal::UI& ui, std::string_view message);

// The message for a command that failed where no command reports it (an exception: memory
// exhausted, a fault in a library): one line naming `description`, line breaks and other control
// characters shown escaped.
std::string unexpectedFailureMessage(std::string_view description);

}  // namespace plugin::commands

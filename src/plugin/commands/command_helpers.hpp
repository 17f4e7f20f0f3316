// What every command does first, on a usage error, on a failure, and around the spinner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/commands/cli_app.hpp"
#include "plugin/commands/spinner.hpp"
#include "support/error.hpp"

namespace plugin::commands {

// The command's positional arguments. A lone "help", "Help" or "HELP" shows the help of
// `name` and ends the process with status 0.
std::vector<std::string> beginCommand(const Invocation& invocation, kit::terminal::UI& ui, std::string_view name);

// Reports a usage error (FAILED, "Incorrect Usage.", the lines, the command's help) and
// raises the command abort with an empty text, which ends the process with status 1.
[[noreturn]] void failWithUsage(const Invocation& invocation, kit::terminal::UI& ui,
                                const std::vector<std::string>& messages = {});

// An error with the translated not-logged-in message when the session has no access token.
support::Status failIfUserisNotLoggedIn(kit::plugin::PluginContext& context);

// Stops the shared spinner (when running) and blanks its line, leaving the cursor at its start.
void spinnerSlowStop();
void spinnerSlowStop(Spinner& spinner);

// Stops the spinner if it runs, writes FAILED and the message, ends the process with status 1.
[[noreturn]] void failAndExit(kit::terminal::UI& ui, std::string_view message);

// Ends a command that failed where no command reports it (an exception: memory exhausted, a
// fault in a library) the way every failure ends: the spinner stopped, FAILED, one line naming
// `description` (line breaks and other control characters shown escaped), status 1.
[[noreturn]] void failUnexpected(kit::terminal::UI& ui, std::string_view description);

// Ends the process with the status once the spinner can no longer draw.
[[noreturn]] void exitCommand(int status);

}  // namespace plugin::commands

// What every command does first, on a usage error and on a failure. A command never ends the
// process: it ends early by raising the command abort, and SdkGenPlugin::Run, the one place that
// ends the process, reports it and chooses the exit status.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "kit/terminal/ui.hpp"
#include "plugin/cli/cli_app.hpp"
#include "plugin/cli/spinner.hpp"
#include "support/error.hpp"

namespace plugin::cli {

// A failed command on its way to SdkGenPlugin::Run, which writes FAILED and the error's message
// and ends with status 1. It is the command abort, with the text "1": treated as a plain abort it
// still ends with status 1.
class CommandFailure : public kit::plugin::CommandAbort {
 public:
  explicit CommandFailure(support::Error error) : CommandAbort("1"), error_(std::move(error)) {}
  const support::Error& error() const { return error_; }

 private:
  support::Error error_;
};

// The command's positional arguments. A lone "help", "Help" or "HELP" shows the help of
// `name` and ends the command with status 0 (the command abort with the text "0").
std::vector<std::string> beginCommand(const Invocation& invocation, kit::terminal::UI& ui, std::string_view name);

// Reports a usage error (FAILED, "Incorrect Usage.", the lines, the command's help) and
// raises the command abort with an empty text, which ends the process with status 1.
[[noreturn]] void failWithUsage(const Invocation& invocation, kit::terminal::UI& ui,
                                const std::vector<std::string>& messages = {});

// Ends the command as failed with `error` (CommandFailure).
[[noreturn]] void failCommand(support::Error error);

// The value, or the end of the command as failed with the error. A spinner still turning is
// stopped by the report, with its message as it stands.
template <class T>
T orFail(support::Expected<T> result) {
  if (!result) failCommand(std::move(result.error()));
  return std::move(*result);
}
inline void orFail(support::Status status) {
  if (!status) failCommand(std::move(status.error()));
}

// An error with the translated not-logged-in message when the session has no access token.
support::Status failIfUserisNotLoggedIn(kit::plugin::PluginContext& context);

// Stops the shared spinner (when running) and blanks its line, leaving the cursor at its start.
void spinnerSlowStop();
void spinnerSlowStop(Spinner& spinner);

// Writes FAILED and the message on a line of its own: a spinner still turning is stopped and its
// line blanked first.
void reportFailure(kit::terminal::UI& ui, std::string_view message);

// The message for a command that failed where no command reports it (an exception: memory
// exhausted, a fault in a library): one line naming `description`, line breaks and other control
// characters shown escaped.
std::string unexpectedFailureMessage(std::string_view description);

}  // namespace plugin::cli

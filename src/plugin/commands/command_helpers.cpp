/*
 * Opens and ends commands: `startCommand` runs the help check, the login check, the argument
 * count, the command's own check and the HTTP set-up in that order, and only then derives the
 * service endpoints and bearer token from the plugin context. The remaining helpers print usage
 * errors and failures, clearing a running spinner first so messages start on a clean line.
 */
#include "plugin/commands/command_helpers.hpp"

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using plugin::i18n::T;

// A lone "help", "Help" or "HELP" argument shows the command's help and ends the command with
// HelpShown; any other arguments are returned as given.
std::expected<std::vector<std::string>, cli::Outcome> beginCommand(const cli::Invocation& invocation,
                                                              kit::terminal::UI& /*ui*/, std::string_view name) {
  const auto& args = invocation.Args();
  if (args.size() == 1 && (args[0] == "help" || args[0] == "Help" || args[0] == "HELP")) {
    (void)invocation.App().ShowCommandHelp(name);
    return std::unexpected(cli::Outcome::Of(cli::Outcome::Kind::HelpShown));
  }
  return args;
}

std::expected<CommandStart, cli::Outcome> startCommand(const cli::Invocation& invocation, kit::terminal::UI& ui,
                                                       kit::plugin::PluginContext& context, std::string_view name,
                                                       ArgumentCount count, const ArgumentCheck& check) {
  auto args = beginCommand(invocation, ui, name);
  if (!args) return std::unexpected(std::move(args.error()));
  // Help is checked before login, so it works while logged out; a logged-out user with a wrong
  // argument count gets the login failure, not the usage error.
  if (auto loggedIn = failIfUserisNotLoggedIn(context); !loggedIn) {
    return std::unexpected(cli::Outcome::Failure(std::move(loggedIn.error())));
  }
  // Both bounds are inclusive: with least 1 and most 2, one or two arguments pass.
  if (args->size() < count.least || args->size() > count.most) return std::unexpected(failWithUsage(invocation, ui));
  if (check) {
    // The check returns an outcome to end the command with, or nothing to go on.
    if (auto ended = check(*args)) return std::unexpected(std::move(*ended));
  }
  // libcurl's global set-up must run before the spinner's thread exists.
  if (auto initialized = kit::http::Initialize(); !initialized) {
    return std::unexpected(cli::Outcome::Failure(std::move(initialized.error())));
  }
  const std::string apiEndpoint = context.APIEndpoint();
  return CommandStart{std::move(*args),
                      {getSDKGenServiceAPIEndpoint(apiEndpoint), getCloudFoundryAPIEndpoint(apiEndpoint),
                       formatBearerTokenForSDKGen(context.AccessToken())}};
}

// Any extra messages appear between "Incorrect Usage." and the command's help.
cli::Outcome failWithUsage(const cli::Invocation& invocation, kit::terminal::UI& ui, const std::vector<std::string>& messages) {
  ui.SayF("%s", kit::terminal::FailureColor(T("FAILED")));
  ui.SayF("%s", T("Incorrect Usage.\n"));
  for (const auto& message : messages) ui.SayF("%s", message);
  (void)invocation.App().ShowCommandHelp(invocation.CommandName());
  return cli::Outcome::Of(cli::Outcome::Kind::UsageError);
}

support::Status failIfUserisNotLoggedIn(kit::plugin::PluginContext& context) {
  if (context.IsLoggedIn()) return {};
  return support::Fail(T("Not logged in. Use '{{.Command}}' to log in.",
                         {{"Command", kit::terminal::CommandColor("nimbra login")}}));
}

void spinnerSlowStop() { spinnerSlowStop(uiSpinner()); }

void spinnerSlowStop(cli::Spinner& spinner) {
  spinner.Stop();
  // The carriage return, a line of spaces and a second carriage return blank the spinner's last
  // frame and leave the cursor at the line's start.
  spinner.Write("\r" + std::string(spinner.LineColumns(47), ' ') + "\r");
}

void reportFailure(kit::terminal::UI& ui, std::string_view message) {
  // FAILED must start on a line of its own, never after a spinner frame.
  if (uiSpinner().Active()) spinnerSlowStop();
  ui.FailedF("%s", message);
}

std::string unexpectedFailureMessage(std::string_view description) {
  // One line, whatever the text holds: line breaks are escaped like the other controls.
  std::string shown;
  // For example, "a\nb" becomes "a\x0ab".
  for (const char c : support::ShownText(description)) {
    if (c == '\n') {
      shown += "\\x0a";
    } else if (c == '\t') {
      shown += "\\x09";
    } else {
      shown += c;
    }
  }
  return plugin::i18n::TOrEnglish("An unexpected error occurred: {{.Error}}",
                                  {{"Error", kit::terminal::Colorize(shown, kit::terminal::kWhite)}});
}

}  // namespace plugin::commands

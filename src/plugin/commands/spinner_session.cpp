/*
 * Wraps the shared spinner for one command. Construction sets up and starts the spinner, Show and
 * Clear change its suffix, and Finish or Fail end it.
 */
#include "plugin/commands/spinner_session.hpp"

namespace plugin::commands {

SpinnerSession::SpinnerSession(cli::Spinner& spinner, std::optional<std::string_view> message)
    : spinner_(spinner), lines_(spinner) {
  (void)spinner_.Color("green");
  spinner_.SetPrefix(" ");
  if (message) Show(*message);
  spinner_.Start();
}

void SpinnerSession::Show(std::string_view message) { spinner_.SetSuffix(" " + std::string(message)); }

void SpinnerSession::Clear() { Show(""); }

void SpinnerSession::Stop() { spinnerSlowStop(spinner_); }

void SpinnerSession::Finish() {
  Clear();
  Stop();
}

cli::Outcome SpinnerSession::Fail(support::Error error, AtFailure spinner) {
  // KeptTurning leaves the spinner untouched.
  if (spinner == AtFailure::Stopped) Finish();
  return cli::Outcome::Failure(std::move(error));
}

}  // namespace plugin::commands

/*
 * Runs a spinner for one step of a command: a green frame after a one-space prefix, and the
 * message as suffix with a leading space. Finish blanks the message and stops through
 * spinnerSlowStop, and Fail does the same and returns a Failed outcome.
 */
#include "plugin/cli/spinner_session.hpp"

namespace plugin::cli {

SpinnerSession::SpinnerSession(Spinner& spinner, std::optional<std::string_view> message)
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

Outcome SpinnerSession::Fail(support::Error error) {
  Finish();
  return Outcome::Failure(std::move(error));
}

}  // namespace plugin::cli

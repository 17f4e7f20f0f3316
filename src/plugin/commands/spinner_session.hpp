// One command's use of the shared spinner, from its start to the ways out of the wait: every
// command sets it up, changes its message, stops it and fails through it the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plugin/commands/command_helpers.hpp"
#include "plugin/cli/outcome.hpp"
#include "plugin/cli/spinner.hpp"
#include "support/error.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/io.hpp"

namespace plugin::commands {

class SpinnerSession {
 public:
  // Starts `spinner` green after a blank, with `message` after the frame; without a message it
  // keeps the one it has. A session left turning (a failure reported with the message as it
  // stands, an abort, an exception) is ended by SdkGenPlugin::Run. While the session lasts, an interrupt ends the spinner's line before it
  // ends the process.
  explicit SpinnerSession(cli::Spinner& spinner, std::optional<std::string_view> message = std::nullopt);
  SpinnerSession(const SpinnerSession&) = delete;
  SpinnerSession& operator=(const SpinnerSession&) = delete;

  // Shows `message` (translated, coloured) after the frame from the next frame on.
  void Show(std::string_view message);
  // Leaves the frame alone after its blank: the work the message named is over.
  void Clear();
  // Stops the spinner and blanks its line, the message as it stands; the command writes next.
  void Stop();
  // Clear, then Stop.
  void Finish();

  // How a failure leaves the spinner.
  enum class AtFailure {
    Stopped,      // Finish first: the message cleared, the line blanked
    KeptTurning,  // as it is, message and all, until FAILED is written (a definition that could
                  // not be had from this machine's server or the app's settings)
  };
  // The command's outcome: the failure with `error`, the spinner left as `spinner` says (FAILED
  // starts a line of its own either way).
  cli::Outcome Fail(support::Error error, AtFailure spinner);

  // Where whole lines are written while the spinner turns: each starts on a line of its own and
  // the next frame follows it.
  support::Writer& Lines() { return lines_; }

 private:
  class LineWriter final : public support::Writer {
   public:
    explicit LineWriter(cli::Spinner& spinner) : spinner_(spinner) {}
    void Write(std::string_view bytes) override { spinner_.WriteLines(bytes); }

   private:
    cli::Spinner& spinner_;
  };

  // Made before the spinner starts, on the thread that does the work.
  support::InterruptCleanup interrupts_;
  cli::Spinner& spinner_;
  LineWriter lines_;
};

}  // namespace plugin::commands

// How a command ended. A command returns it; SdkGenPlugin::Run reports it and chooses the exit
// status, in one place.
#pragma once

#include <string>
#include <utility>

#include "support/error.hpp"

namespace plugin::cli {

struct Outcome {
  enum class Kind {
    Done,              // finished, its output written: status 0
    HelpShown,         // its help shown, for a lone "help" or --help: status 0
    Failed,            // failed: FAILED and the error's message are still to be written; status 1
    UsageError,        // FAILED, "Incorrect Usage." and the help written: status 1
    UnknownHelpTopic,  // the application wrote "No help topic for '…'": status 3
  };
  Kind kind = Kind::Done;
  support::Error error;  // Failed only

  static Outcome Done() { return {}; }
  static Outcome Of(Kind kind) { return Outcome{kind, {}}; }
  static Outcome Failure(support::Error error) { return Outcome{Kind::Failed, std::move(error)}; }
};

}  // namespace plugin::cli

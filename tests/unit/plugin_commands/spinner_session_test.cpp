/*
 * Tests how SpinnerSession drives a cli::Spinner through its start, its messages and its different
 * ways out, and how spinnerSlowStop leaves the line. Each test compares every write a
 * SpinnerRecorder sees. A session sets the spinner's suffix and starts it; on Stop, Finish or Fail
 * it writes the frame's erasure followed by the cleared line. Most tests use an hour-long
 * interval, so only Start draws a frame and the write list is exact. SessionFixture then reads the
 * current suffix by restarting the spinner.
 */
#include "plugin/commands/spinner_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/command_helpers.hpp"
#include "support/spinner_text.hpp"
#include "unit/plugin_cli/spinner_recorder.hpp"

namespace plugin::commands {
namespace {

using namespace std::chrono_literals;
using cli::Outcome;
using cli::Spinner;
using Recorder = testsupport::SpinnerRecorder;
using testsupport::SpinnerErasure;

const std::vector<std::string>& kFrames = testsupport::kSpinnerFrames;

// With a 1 ms interval the spinner really turns, and the wait makes sure its thread has drawn
// before the stop. The frame "| x " is four columns wide, hence SpinnerErasure(4). The 10 ms sleep
// shows that no frame follows the blank line.
TEST(SpinnerSlowStop, ErasesTheFrameThenLeavesTheCursorOnABlankLine) {
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, false);
  spinner.SetSuffix(" x");
  spinner.Start();
  ASSERT_TRUE(out.WaitForFrames(2));
  spinnerSlowStop(spinner);
  std::this_thread::sleep_for(10ms);
  auto writes = out.Writes();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[writes.size() - 2], SpinnerErasure(4));
  EXPECT_EQ(writes.back(), testsupport::kSpinnerCleared);

  // Not running: only the blank line.
  spinnerSlowStop(spinner);
  writes = out.Writes();
  EXPECT_EQ(writes.back(), testsupport::kSpinnerCleared);
  EXPECT_EQ(writes[writes.size() - 2], testsupport::kSpinnerCleared);

  // On a terminal narrower than the blank line, it stops short of the last column.
  Recorder narrow;
  // With a reported width of 21, the blank line holds 20 spaces.
  Spinner onTerminal(kFrames, 1h, narrow, false, [] { return std::size_t{21}; });
  spinnerSlowStop(onTerminal);
  EXPECT_EQ(narrow.Writes().back(), "\r" + std::string(20, ' ') + "\r");
}

// A session's spinner with a frame drawn only at Start, so that every write is known.
struct SessionFixture {
  Recorder out;
  // The hour-long interval means Start draws one frame and nothing else appears between test
  // steps.
  Spinner spinner{kFrames, 1h, out, /*colourFrames=*/false};

  // The message the spinner shows now: the suffix of the frame drawn by a restart.
  std::string Message() {
    spinner.Start();
    spinner.Stop();
    // Start draws the frame and Stop erases it, so the frame is the next-to-last write.
    return out.Writes()[out.Writes().size() - 2];
  }
};

// The session sets the prefix " " and starts the spinner in green. The erasure counts visible
// columns only, leaving out the colour codes: " | Getting apps " is 16 and " | kept " is 8.
TEST(SpinnerSession, StartsGreenAfterABlankWithItsMessageOrTheOneItHas) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, /*colourFrames=*/true);
  {
    SpinnerSession session(spinner, "Getting apps");
    EXPECT_TRUE(spinner.Active());
    session.Stop();
  }
  spinner.SetSuffix(" kept");
  // Built without a message, the session shows the suffix the spinner already has.
  SpinnerSession again(spinner);
  again.Stop();
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{" \33[32m|\33[0m Getting apps ", SpinnerErasure(16), testsupport::kSpinnerCleared,
                                                    " \33[32m|\33[0m kept ", SpinnerErasure(8), testsupport::kSpinnerCleared}));
}

// The erasure of 14 matches " | Generating ". Stop keeps the suffix for a later restart, while
// Finish and Fail empty it, leaving " |  ": the prefix, the frame and the two spaces around an
// empty suffix. Only Fail returns an Outcome.
TEST(SpinnerSession, EachWayOutStopsTheSpinnerAndBlanksItsLine) {
  struct Case {
    const char* what;
    std::optional<Outcome> (*leave)(SpinnerSession&);
    std::string messageLeft;  // what a restart would show
    bool fails;
  };
  const Case cases[] = {
      {"Stop",
       [](SpinnerSession& s) -> std::optional<Outcome> {
         s.Stop();
         return std::nullopt;
       },
       " | Generating ", false},
      {"Finish",
       [](SpinnerSession& s) -> std::optional<Outcome> {
         s.Finish();
         return std::nullopt;
       },
       " |  ", false},
      {"Fail",
       [](SpinnerSession& s) -> std::optional<Outcome> {
         return s.Fail(support::Error("Generation Failed."), SpinnerSession::AtFailure::Stopped);
       },
       " |  ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionFixture f;
    SpinnerSession session(f.spinner, "Generating");
    const auto outcome = c.leave(session);
    EXPECT_EQ(outcome.has_value(), c.fails);
    if (outcome) {
      EXPECT_EQ(outcome->kind, Outcome::Kind::Failed);
      EXPECT_EQ(outcome->error.message, "Generation Failed.");
    }
    EXPECT_FALSE(f.spinner.Active());
    EXPECT_EQ(f.out.Writes(), (std::vector<std::string>{" | Generating ", SpinnerErasure(14), testsupport::kSpinnerCleared}));
    EXPECT_EQ(f.Message(), c.messageLeft);
  }
}

TEST(SpinnerSession, AFailureMayLeaveItTurningWithItsMessage) {
  SessionFixture f;
  SpinnerSession session(f.spinner, "Generating");
  // KeptTurning returns the Failed outcome but leaves the spinner running and its line untouched,
  // so the only write is the first frame.
  const Outcome outcome = session.Fail(support::Error("No such app"), SpinnerSession::AtFailure::KeptTurning);
  EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(outcome.error.message, "No such app");
  EXPECT_TRUE(f.spinner.Active());
  EXPECT_EQ(f.out.Writes(), (std::vector<std::string>{" | Generating "}));
  // Reporting the failure stops it, the message as it stands.
  spinnerSlowStop(f.spinner);
  EXPECT_EQ(f.Message(), " | Generating ");
}

TEST(SpinnerSession, MessagesAndLinesShowWhileItTurns) {
  SessionFixture f;
  SpinnerSession session(f.spinner, "Validating");
  EXPECT_TRUE(f.spinner.Active());

  // Lines written through the session first erase the frame, so the session's Stop has nothing
  // left to erase and writes only the cleared line. Show and Clear change the suffix without
  // drawing, and the restart in Message makes the change visible.
  session.Lines().Write("[refused]\n");
  session.Show("Unzipping");
  session.Stop();
  EXPECT_EQ(f.out.Writes(), (std::vector<std::string>{" | Validating ", SpinnerErasure(14), "[refused]\n", testsupport::kSpinnerCleared}));
  EXPECT_EQ(f.Message(), " | Unzipping ");
  session.Clear();
  EXPECT_EQ(f.Message(), " |  ");
}

}  // namespace
}  // namespace plugin::commands

#include "plugin/cli/spinner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/cli/command_helpers.hpp"
#include "plugin/cli/spinner_session.hpp"
#include "support/spinner_text.hpp"

namespace plugin::cli {
namespace {

using namespace std::chrono_literals;

// Records each write of the spinner: frames, and the erasures between them.
class Recorder : public support::Writer {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
    if (!bytes.empty() && bytes.front() != '\b') ++frames_;
    changed_.notify_all();
  }
  // Waits (at most five seconds) until at least `count` frames have been drawn.
  bool WaitForFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return frames_ >= count; });
  }
  std::size_t Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> writes_;
  std::size_t frames_ = 0;
};

const std::vector<std::string> kFrames{"|", "/", "-", "\\"};

std::string erasure(std::size_t width) {
  return std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
}

TEST(Spinner, DrawsFramesInTurnErasingThePreviousLine) {
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, /*colourFrames=*/false);
  spinner.SetPrefix(" ");
  spinner.SetSuffix(" Working");
  spinner.Start();
  ASSERT_TRUE(out.WaitForFrames(6));
  spinner.Stop();
  EXPECT_FALSE(spinner.Active());

  const auto writes = out.Writes();
  ASSERT_GE(writes.size(), 2 * 6u);
  // frame, erasure, frame, erasure, ... and the erasure of the last frame at Stop.
  ASSERT_EQ(writes.size() % 2, 0u);
  for (std::size_t i = 0; i < writes.size(); i += 2) {
    EXPECT_EQ(writes[i], " " + kFrames[(i / 2) % 4] + " Working ");
    EXPECT_EQ(writes[i + 1], erasure(11));
  }

  // Nothing is drawn once Stop has returned.
  const auto count = writes.size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(out.Writes().size(), count);
}

TEST(Spinner, PrefixAndSuffixChangesShowFromTheNextFrame) {
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, false);
  spinner.SetSuffix(" old");
  spinner.Start();
  ASSERT_TRUE(out.WaitForFrames(3));
  const std::size_t before = out.Frames();
  spinner.SetPrefix(">");
  spinner.SetSuffix(" new");
  const std::size_t after = out.Frames();
  ASSERT_TRUE(out.WaitForFrames(after + 3));
  spinner.Stop();

  std::vector<std::string> frames;
  for (const auto& write : out.Writes()) {
    if (write.front() != '\b') frames.push_back(write);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string frame = kFrames[i % 4];
    if (i < before) {
      EXPECT_EQ(frames[i], frame + " old ") << i;
    }
    if (i >= after) {
      EXPECT_EQ(frames[i], ">" + frame + " new ") << i;
    }
  }
}

TEST(Spinner, ColoursTheFrameOnlyOnATerminalAndCountsVisibleColumns) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, /*colourFrames=*/true);
  ASSERT_TRUE(spinner.Color("green").has_value());
  EXPECT_FALSE(spinner.Color("chartreuse").has_value());
  spinner.SetSuffix(" \33[1;34mpetstore\33[0m");
  spinner.Start();
  spinner.Start();  // already running: no second thread, no second frame
  spinner.Stop();
  spinner.Stop();
  const auto writes = out.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "\33[32m|\33[0m \33[1;34mpetstore\33[0m ");
  EXPECT_EQ(writes[1], erasure(11));  // frame, blank, petstore, blank
}

TEST(Spinner, OnATerminalEachLineStopsShortOfTheLastColumn) {
  // " | 生成 petstore SDK " takes 21 columns: each ideograph takes two.
  const std::string suffix = " \u751f\u6210 \33[1;34mpetstore\33[0m SDK";
  const struct {
    std::size_t columns;  // the terminal's width; 0: unknown, or no terminal
    std::string line;     // the frame drawn
    std::size_t drawn;    // its columns, which the erasure takes back
  } cases[] = {
      {0, " \33[37m|\33[0m \u751f\u6210 \33[1;34mpetstore\33[0m SDK ", 21},
      {80, " \33[37m|\33[0m \u751f\u6210 \33[1;34mpetstore\33[0m SDK ", 21},
      {22, " \33[37m|\33[0m \u751f\u6210 \33[1;34mpetstore\33[0m SDK ", 21},
      {21, " \33[37m|\33[0m \u751f\u6210 \33[1;34mpetstore\33[0m SDK", 20},
      {12, " \33[37m|\33[0m \u751f\u6210 \33[1;34mpet\33[0m", 11},
      // An ideograph that would take the last column is left out whole; the colour still ends.
      {7, " \33[37m|\33[0m \u751f\33[1;34m\33[0m", 5},
      {2, " \33[37m\33[0m\33[1;34m\33[0m", 1},
      {1, "\33[37m\33[0m\33[1;34m\33[0m", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    Recorder out;
    Spinner spinner(kFrames, 1h, out, /*colourFrames=*/true, [&c] { return c.columns; });
    spinner.SetPrefix(" ");
    spinner.SetSuffix(suffix);
    spinner.Start();
    spinnerSlowStop(spinner);
    const std::size_t blanks = c.columns == 0 ? 47 : std::min<std::size_t>(47, c.columns - 1);
    std::vector<std::string> expected{c.line};
    if (c.drawn > 0) expected.push_back(erasure(c.drawn));
    expected.push_back("\r" + std::string(blanks, ' ') + "\r");
    EXPECT_EQ(out.Writes(), expected);
  }
}

TEST(Spinner, RestartsFromTheFirstFrame) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.Start();
  spinner.Stop();
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"| ", erasure(2), "| ", erasure(2)}));
}

TEST(Spinner, LinesWrittenWhileItTurnsStartOnALineOfTheirOwn) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.SetSuffix(" x");
  spinner.Start();
  spinner.WriteLines("[refused]\n");
  spinner.Stop();  // nothing left on screen to erase
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"| x ", erasure(4), "[refused]\n"}));

  // While frames are drawn: the lines come right after an erasure, and the next frame after them.
  Recorder turning;
  Spinner fast(kFrames, 1ms, turning, false);
  fast.Start();
  ASSERT_TRUE(turning.WaitForFrames(3));
  fast.WriteLines("[refused]\n");
  const std::size_t frames = turning.Frames();
  ASSERT_TRUE(turning.WaitForFrames(frames + 1));
  fast.Stop();
  const auto writes = turning.Writes();
  std::size_t at = 0;
  while (at < writes.size() && writes[at] != "[refused]\n") ++at;
  ASSERT_TRUE(at > 0 && at + 1 < writes.size());
  EXPECT_EQ(writes[at - 1], erasure(2));
  EXPECT_NE(writes[at + 1].front(), '\b') << "a frame follows, with nothing of the old one to erase";
}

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
  EXPECT_EQ(writes[writes.size() - 2], erasure(4));
  EXPECT_EQ(writes.back(), testsupport::kSpinnerCleared);

  // Not running: only the blank line.
  spinnerSlowStop(spinner);
  writes = out.Writes();
  EXPECT_EQ(writes.back(), testsupport::kSpinnerCleared);
  EXPECT_EQ(writes[writes.size() - 2], testsupport::kSpinnerCleared);
}

// A session's spinner with a frame drawn only at Start, so that every write is known.
struct SessionFixture {
  Recorder out;
  Spinner spinner{kFrames, 1h, out, /*colourFrames=*/false};

  // The message the spinner shows now: the suffix of the frame drawn by a restart.
  std::string Message() {
    spinner.Start();
    spinner.Stop();
    return out.Writes()[out.Writes().size() - 2];
  }
};

TEST(SpinnerSession, StartsGreenAfterABlankWithItsMessageOrTheOneItHas) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, /*colourFrames=*/true);
  {
    SpinnerSession session(spinner, "Getting apps");
    EXPECT_TRUE(spinner.Active());
    session.Stop();
  }
  spinner.SetSuffix(" kept");
  SpinnerSession again(spinner);
  again.Stop();
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{" \33[32m|\33[0m Getting apps ", erasure(16), testsupport::kSpinnerCleared,
                                                    " \33[32m|\33[0m kept ", erasure(8), testsupport::kSpinnerCleared}));
}

TEST(SpinnerSession, EachWayOutStopsTheSpinnerAndBlanksItsLine) {
  struct Case {
    const char* what;
    std::optional<Outcome> (*leave)(SpinnerSession&);
    std::string messageLeft;  // what a restart would show
    bool fails;
  };
  const Case cases[] = {
      {"Stop", [](SpinnerSession& s) -> std::optional<Outcome> { s.Stop(); return std::nullopt; }, " | Generating ",
       false},
      {"Finish", [](SpinnerSession& s) -> std::optional<Outcome> { s.Finish(); return std::nullopt; }, " |  ",
       false},
      {"Fail", [](SpinnerSession& s) -> std::optional<Outcome> { return s.Fail(support::Error("Generation Failed.")); },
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
    EXPECT_EQ(f.out.Writes(), (std::vector<std::string>{" | Generating ", erasure(14), testsupport::kSpinnerCleared}));
    EXPECT_EQ(f.Message(), c.messageLeft);
  }
}

TEST(SpinnerSession, MessagesAndLinesShowWhileItTurns) {
  SessionFixture f;
  SpinnerSession session(f.spinner, "Validating");
  EXPECT_TRUE(f.spinner.Active());

  session.Lines().Write("[refused]\n");
  session.Show("Unzipping");
  session.Stop();
  EXPECT_EQ(f.out.Writes(), (std::vector<std::string>{" | Validating ", erasure(14), "[refused]\n", testsupport::kSpinnerCleared}));
  EXPECT_EQ(f.Message(), " | Unzipping ");
  session.Clear();
  EXPECT_EQ(f.Message(), " |  ");
}

}  // namespace
}  // namespace plugin::cli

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

#include "support/spinner_text.hpp"
#include "unit/plugin_cli/spinner_recorder.hpp"

namespace plugin::cli {
namespace {

using namespace std::chrono_literals;
using Recorder = testsupport::SpinnerRecorder;
using testsupport::SpinnerErasure;

const std::vector<std::string>& kFrames = testsupport::kSpinnerFrames;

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
    EXPECT_EQ(writes[i + 1], SpinnerErasure(11));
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
  EXPECT_EQ(writes[1], SpinnerErasure(11));  // frame, blank, petstore, blank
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
    spinner.Stop();
    std::vector<std::string> expected{c.line};
    if (c.drawn > 0) expected.push_back(SpinnerErasure(c.drawn));
    EXPECT_EQ(out.Writes(), expected);
    // The blank line that ends the spinner's use is cut short the same way.
    const std::size_t blanks = c.columns == 0 ? 47 : std::min<std::size_t>(47, c.columns - 1);
    EXPECT_EQ(spinner.LineColumns(47), blanks);
  }
}

TEST(Spinner, RestartsFromTheFirstFrame) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.Start();
  spinner.Stop();
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"| ", SpinnerErasure(2), "| ", SpinnerErasure(2)}));
}

TEST(Spinner, LinesWrittenWhileItTurnsStartOnALineOfTheirOwn) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.SetSuffix(" x");
  spinner.Start();
  spinner.WriteLines("[refused]\n");
  spinner.Stop();  // nothing left on screen to erase
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"| x ", SpinnerErasure(4), "[refused]\n"}));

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
  EXPECT_EQ(writes[at - 1], SpinnerErasure(2));
  EXPECT_NE(writes[at + 1].front(), '\b') << "a frame follows, with nothing of the old one to erase";
}

}  // namespace
}  // namespace plugin::cli

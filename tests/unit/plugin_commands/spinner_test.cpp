/*
 * Tests Spinner directly: frames drawn in turn with a prefix and suffix, colouring, restarts,
 * lines written while it turns, and spinnerSlowStop. A local Recorder captures each write under a
 * mutex, because the spinner draws on its own thread. It also counts frames, so tests can wait for
 * drawing instead of sleeping. Tests with a 1 ms interval watch real turning, while those with an
 * hour-long interval see only the frame drawn at Start, so their write lists are exact.
 */
#include "plugin/commands/spinner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/command_helpers.hpp"

namespace plugin::commands {
namespace {

using namespace std::chrono_literals;

// Records each write of the spinner: frames, and the erasures between them.
class Recorder : public support::Writer {
 public:
  // Called from the spinner's thread as well as the test's. Any write that does not start with a
  // backspace counts as a frame, including lines passed through WriteLines and the blank line.
  // notify_all wakes any waiting WaitForFrames.
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
    if (!bytes.empty() && bytes.front() != '\b') ++frames_;
    changed_.notify_all();
  }
  // Waits (at most five seconds) until at least `count` frames have been drawn.
  bool WaitForFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups. On timeout the call returns false, so an
    // ASSERT fails instead of the test hanging.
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

// Backspaces to the frame's start, writes spaces over it, then backspaces again, leaving the
// cursor where the frame began. For example, erasure(2) is two backspaces, two spaces and two
// backspaces.
std::string erasure(std::size_t width) {
  return std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
}

TEST(Spinner, DrawsFramesInTurnErasingThePreviousLine) {
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, /*colourFrames=*/false);
  spinner.SetPrefix(" ");
  spinner.SetSuffix(" Working");
  spinner.Start();
  // The line " " + frame + " Working " is 11 columns, hence erasure(11). Each frame is followed by
  // its erasure, so frame i of the writes is index i / 2 in the cycle of four frames.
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
  // If the thread were still drawing, the 20 ms sleep would let many frames through.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(out.Writes().size(), count);
}

TEST(Spinner, PrefixAndSuffixChangesShowFromTheNextFrame) {
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, false);
  spinner.SetSuffix(" old");
  spinner.Start();
  ASSERT_TRUE(out.WaitForFrames(3));
  // Frames drawn between before and after may show either text, so only the frames outside that
  // window are checked.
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
  // Color accepts a known colour name and returns no value for an unknown one.
  ASSERT_TRUE(spinner.Color("green").has_value());
  EXPECT_FALSE(spinner.Color("chartreuse").has_value());
  // The suffix's own escape codes pass through unchanged and are not counted in the erasure width.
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

TEST(Spinner, RestartsFromTheFirstFrame) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.Start();
  spinner.Stop();
  spinner.Start();
  spinner.Stop();
  // No prefix or suffix is set, so each frame is "| " and its erasure is two columns. The second
  // Start draws "|" again rather than the next frame.
  EXPECT_EQ(out.Writes(), (std::vector<std::string>{"| ", erasure(2), "| ", erasure(2)}));
}

TEST(Spinner, LinesWrittenWhileItTurnsStartOnALineOfTheirOwn) {
  Recorder out;
  Spinner spinner(kFrames, 1h, out, false);
  spinner.SetSuffix(" x");
  spinner.Start();
  // The frame is erased before the lines go out, so Stop writes nothing further.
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
  // Frames() already counts the written line, so waiting for one more means a real frame has been
  // drawn after it.
  ASSERT_TRUE(turning.WaitForFrames(frames + 1));
  fast.Stop();
  const auto writes = turning.Writes();
  std::size_t at = 0;
  while (at < writes.size() && writes[at] != "[refused]\n") ++at;
  // The line must follow an erasure of the two-column "| " frame and be followed by a new frame.
  ASSERT_TRUE(at > 0 && at + 1 < writes.size());
  EXPECT_EQ(writes[at - 1], erasure(2));
  EXPECT_NE(writes[at + 1].front(), '\b') << "a frame follows, with nothing of the old one to erase";
}

TEST(SpinnerSlowStop, ErasesTheFrameThenLeavesTheCursorOnABlankLine) {
  // Here the blank line is 47 spaces between carriage returns.
  const std::string blankLine = "\r" + std::string(47, ' ') + "\r";
  Recorder out;
  Spinner spinner(kFrames, 1ms, out, false);
  spinner.SetSuffix(" x");
  spinner.Start();
  ASSERT_TRUE(out.WaitForFrames(2));
  spinnerSlowStop(spinner);
  std::this_thread::sleep_for(10ms);
  auto writes = out.Writes();
  ASSERT_GE(writes.size(), 3u);
  // erasure(4) removes "| x ", then the blank line follows as the last write.
  EXPECT_EQ(writes[writes.size() - 2], erasure(4));
  EXPECT_EQ(writes.back(), blankLine);

  // Not running: only the blank line.
  spinnerSlowStop(spinner);
  writes = out.Writes();
  EXPECT_EQ(writes.back(), blankLine);
  EXPECT_EQ(writes[writes.size() - 2], blankLine);
}

}  // namespace
}  // namespace plugin::commands

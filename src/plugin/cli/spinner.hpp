// The progress spinner that turns while a command waits on remote work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "support/error.hpp"
#include "support/io.hpp"

namespace plugin::cli {

class Spinner {
 public:
  // The width of the terminal the spinner draws on, asked before each frame; 0 when the output is
  // no terminal or its width is unknown.
  using Columns = std::function<std::size_t()>;

  // Draws `frames` in turn on `out`, one every `delay`. The frame is wrapped in its colour's
  // escape sequence only when `colourFrames` is set (the output is a terminal). With `columns`,
  // a line that would reach the terminal's last column is cut short of it: a line that wraps
  // cannot be erased, and each frame would leave one behind.
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds delay, support::Writer& out,
          bool colourFrames, Columns columns = nullptr);
  ~Spinner();  // stops and joins the drawing thread
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Frame colour by name ("black", "red", "green", "yellow", "blue", "magenta", "cyan",
  // "white"); an unknown name is an error and keeps the colour.
  support::Status Color(std::string_view name);
  // Prefix and suffix show from the next frame on.
  void SetPrefix(std::string prefix);
  void SetSuffix(std::string suffix);

  // Draws the first frame at once and keeps drawing from a background thread; no effect when
  // already running.
  void Start();
  // Erases the last frame and joins the drawing thread: once Stop returns nothing more is
  // drawn. No effect when not running.
  void Stop();
  bool Active() const;

  // Writes bytes to the spinner's output under its lock (never inside a frame).
  void Write(std::string_view bytes);
  // How many of `wanted` columns a line may take on the spinner's terminal: all of them when its
  // width is unknown, else at most the width less one.
  std::size_t LineColumns(std::size_t wanted) const;
  // Writes whole lines while the spinner may be turning: the frame on screen is erased first,
  // under the same lock, so the lines start on a line of their own; the next frame follows them.
  void WriteLines(std::string_view lines);

 private:
  void drawLoop();
  void drawFrameLocked();
  void eraseLocked();

  const std::vector<std::string> frames_;
  const std::chrono::milliseconds delay_;
  support::Writer& out_;
  const bool colourFrames_;
  const Columns columns_;

  std::mutex lifecycle_;  // serialises Start and Stop, which own the thread
  mutable std::mutex mutex_;  // guards drawing and the fields below
  std::condition_variable wake_;
  unsigned colour_ = kit::terminal::kWhite;  // until a command sets its own
  std::string prefix_;
  std::string suffix_;
  bool active_ = false;
  bool stopRequested_ = false;
  std::size_t next_ = 0;       // index of the frame to draw next
  std::size_t lastWidth_ = 0;  // columns of the frame line on screen, 0 when none
  std::thread thread_;
};

}  // namespace plugin::cli

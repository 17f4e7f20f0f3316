// The progress spinner that turns while a command waits on remote work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/io.hpp"

namespace plugin::cli {

class Spinner {
 public:
  // Draws `frames` in turn on `out`, one every `delay`. The frame is wrapped in its colour's
  // escape sequence only when `colourFrames` is set (the output is a terminal).
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds delay, support::Writer& out,
          bool colourFrames);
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

  std::mutex lifecycle_;  // serialises Start and Stop, which own the thread
  mutable std::mutex mutex_;  // guards drawing and the fields below
  std::condition_variable wake_;
  unsigned colour_ = 37;
  std::string prefix_;
  std::string suffix_;
  bool active_ = false;
  bool stopRequested_ = false;
  std::size_t next_ = 0;       // index of the frame to draw next
  std::size_t lastWidth_ = 0;  // columns of the frame line on screen, 0 when none
  std::thread thread_;
};

}  // namespace plugin::cli

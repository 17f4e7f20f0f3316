/*
 * Draws a turning frame on a writer from a background thread, erasing the previous frame with
 * backspaces before each new one. Every write to the output happens under mutex_: frames, erasures
 * and the callers' Write and WriteLines alike. So text from other threads never lands inside a
 * frame. Start draws the first frame and starts the thread, which waits on wake_ for the delay and
 * draws again. Stop raises stopRequested_, erases the last frame, wakes the thread and joins it,
 * and lifecycle_ keeps a Start and a Stop from interleaving.
 */
#include "plugin/cli/spinner.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/screen.hpp"
#include "support/format.hpp"

namespace plugin::cli {

namespace {

struct NamedColour {
  std::string_view name;
  unsigned code;
};

// Standard ANSI foreground codes, written as ESC [ code m around a frame.
constexpr std::array<NamedColour, 8> kColours{{
    {"black", 30},
    {"red", 31},
    {"green", 32},
    {"yellow", 33},
    {"blue", 34},
    {"magenta", 35},
    {"cyan", 36},
    {"white", 37},
}};

// Columns a text takes on screen, colour sequences excluded.
std::size_t visibleWidth(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::size_t>(kit::terminal::DisplayWidth(kit::terminal::Decolorize(text)));
}

}  // namespace

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds delay, support::Writer& out,
                 bool colourFrames, Columns columns)
    : frames_(std::move(frames)),
      delay_(delay),
      out_(out),
      colourFrames_(colourFrames),
      columns_(std::move(columns)) {}

Spinner::~Spinner() { Stop(); }

support::Status Spinner::Color(std::string_view name) {
  for (const auto& colour : kColours) {
    if (colour.name == name) {
      std::lock_guard lock(mutex_);
      colour_ = colour.code;
      return {};
    }
  }
  return support::Fail(support::Sprintf("invalid spinner colour %q", name));
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

void Spinner::SetSuffix(std::string suffix) {
  std::lock_guard lock(mutex_);
  suffix_ = std::move(suffix);
}

bool Spinner::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void Spinner::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  out_.Write(bytes);
}

std::size_t Spinner::LineColumns(std::size_t wanted) const {
  const std::size_t width = columns_ ? columns_() : 0;
  // Keeps a line out of the last column: on an 80-column terminal 100 wanted columns become 79,
  // while 50 stay 50.
  return width == 0 ? wanted : std::min(wanted, width - 1);
}

void Spinner::WriteLines(std::string_view lines) {
  std::lock_guard lock(mutex_);
  eraseLocked();
  out_.Write(lines);
}

void Spinner::Start() {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    // With no frames there is nothing to draw: drawFrameLocked indexes frames_ and takes the next
    // index modulo its size.
    if (active_ || frames_.empty()) return;
    active_ = true;
    stopRequested_ = false;
    next_ = 0;
    drawFrameLocked();
  }
  // Started outside mutex_ but with lifecycle_ still held, so a Stop cannot reach the join before
  // thread_ is assigned.
  thread_ = std::thread([this] { drawLoop(); });
}

void Spinner::Stop() {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    active_ = false;
    stopRequested_ = true;
    // Erased under the lock the thread draws under, so no frame can follow the erasure.
    eraseLocked();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Spinner::drawLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate is true once stopRequested_ is set, ending the loop before the delay runs out;
    // a timeout without it draws the next frame.
    if (wake_.wait_for(lock, delay_, [this] { return stopRequested_; })) return;
    drawFrameLocked();
  }
}

void Spinner::drawFrameLocked() {
  eraseLocked();
  const std::string& frame = frames_[next_];
  next_ = (next_ + 1) % frames_.size();
  std::string line = prefix_;
  if (colourFrames_) {
    line += "\33[" + std::to_string(colour_) + "m";
    line += frame;
    line += "\33[0m";
  } else {
    line += frame;
  }
  line += suffix_;
  line += ' ';
  const std::size_t width = columns_ ? columns_() : 0;
  if (width == 0) {
    out_.Write(line);
    // Counted without colour sequences, plus one for the trailing space, so an erasure backs over
    // exactly the columns drawn.
    lastWidth_ = visibleWidth(prefix_) + visibleWidth(frame) + visibleWidth(suffix_) + 1;
    return;
  }
  // Short of the last column: backspaces never climb back to a line that wrapped.
  line = kit::terminal::FitToColumns(line, width - 1);
  out_.Write(line);
  lastWidth_ = kit::terminal::ScreenColumns(line);
}

void Spinner::eraseLocked() {
  if (lastWidth_ == 0) return;
  std::string erase;
  erase.reserve(lastWidth_ * 3);
  // Back over the frame, blank it, and back again: a 5-column frame takes 15 bytes and leaves the
  // cursor where the frame began.
  erase.append(lastWidth_, '\b');
  erase.append(lastWidth_, ' ');
  erase.append(lastWidth_, '\b');
  out_.Write(erase);
  lastWidth_ = 0;
}

}  // namespace plugin::cli

// What a spinner writes, recorded write by write, for the tests of the spinner and of a command's
// use of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/io.hpp"

namespace testsupport {

// Records each write of a spinner: frames, and the erasures between them.
class SpinnerRecorder : public support::Writer {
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
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_ >= count; });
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

// The frames of the commands' spinner.
inline const std::vector<std::string> kSpinnerFrames{"|", "/", "-", "\\"};

// What a spinner writes to erase a frame line of `width` columns.
inline std::string SpinnerErasure(std::size_t width) {
  return std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
}

}  // namespace testsupport

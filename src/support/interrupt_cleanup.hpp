// What an interrupt must not leave behind. A run that writes a temporary file or folder watches
// it here; while an InterruptCleanup is alive, every signal that would end the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 and the like; not SIGKILL, which cannot be
// caught) removes every watched item (never entering another file system mounted inside it: see
// support/remove_tree.hpp; what stays is named on standard error), ends the line a spinner left
// open (not after SIGPIPE: the output is gone), and then ends the process as the signal would have.
//
//   support::InterruptCleanup interrupts;              // on the main thread
//   auto watch = support::WatchForInterrupt(dirFd, ".petstore.zip.tmp-1x2y3z");
//   ... write it ...; rename it into place; watch->Release();
#pragma once

#include <signal.h>

#include <string_view>

#include "support/error.hpp"

namespace support {

// One watched item; the watch ends (the item itself is left alone) on Release or destruction.
class CleanupWatch {
 public:
  CleanupWatch() = default;
  ~CleanupWatch() { Release(); }
  CleanupWatch(CleanupWatch&& other) noexcept;
  CleanupWatch& operator=(CleanupWatch&& other) noexcept;
  CleanupWatch(const CleanupWatch&) = delete;
  CleanupWatch& operator=(const CleanupWatch&) = delete;

  void Release();

 private:
  friend Expected<CleanupWatch> WatchForInterrupt(int directoryFd, std::string_view name);
  explicit CleanupWatch(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// The list holds this many items at once; a name is at most 255 bytes.
inline constexpr int kMaxCleanupWatches = 16;

// Watches the item `name` (a file, or a folder with everything below it) in the directory open
// as `directoryFd`, which is duplicated, so the item is found even if the current directory
// changes. Fails when the list is full or the name too long.
Expected<CleanupWatch> WatchForInterrupt(int directoryFd, std::string_view name);

// Installs the handler for those signals (a signal the process ignores stays ignored) for its
// lifetime and puts the previous actions back at the end. Create it on the thread that does the
// work: a signal that reaches another thread (the spinner's, whose write to a closed pipe raises
// SIGPIPE there) is passed on to that one, so the work is never going on while its files are
// removed.
class InterruptCleanup {
 public:
  InterruptCleanup();
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  static constexpr int kHandled = 11;  // how many signals are handled

 private:
  struct sigaction previous_[kHandled]{};
  bool installed_[kHandled]{};
};

// Holds those signals back on this thread for its lifetime, so that a step of several calls
// (create a file, then watch it; swap two folders) is never cut in the middle. A signal that
// arrives meanwhile is handled as soon as the step is over.
class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace support

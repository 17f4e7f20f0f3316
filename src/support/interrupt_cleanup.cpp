#include "support/interrupt_cleanup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "support/remove_tree.hpp"

namespace support {
namespace {

// Every signal whose default action ends the process and that a user, the shell or a limit sends:
// a run ended by any of them leaves nothing behind. SIGPIPE is how a closed pipe on standard
// output (`generate ... | head -c1`) ends the run.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM};
static_assert(std::size(kSignals) == InterruptCleanup::kHandled);
constexpr std::size_t kMaxName = kMaxRemovedName;  // a watched item is removed by its name

// Everything below is used from the signal handler, so it is fixed in size, set up before the
// handler can need it, and touched there only through async-signal-safe calls (the removal's,
// support/remove_tree.hpp, and open, fcntl, dup2, close, write, sigaction, pthread_kill, raise).

enum SlotState : int { kFree = 0, kBusy = 1, kWatched = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  int directoryFd = -1;
  FileSystemId fileSystem;  // of the directory: the removal stays on it
  char name[kMaxName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

Slot gSlots[kMaxCleanupWatches];
RemovalSpace gHandlerSpace;  // the handler's own: a removal it interrupts keeps its space
pthread_t gOwner{};

void onInterrupt(int signal) {
  const int savedErrno = errno;
  if (!::pthread_equal(::pthread_self(), gOwner)) {
    // The owner does the work; it must not go on writing while its files are removed.
    ::pthread_kill(gOwner, signal);
    errno = savedErrno;
    return;
  }
  // What stays, in the handler's own buffer: the process ends here, nothing else can say it.
  static char notices[kMaxCleanupWatches * (RemovalSpace::kMaxShownPath + 64)];
  std::size_t noticed = 0;
  const auto notice = [&noticed](const char* text, std::size_t size) {  // cut where it does not fit
    const std::size_t room = sizeof notices - noticed;
    const std::size_t n = size < room ? size : room;
    std::memcpy(notices + noticed, text, n);
    noticed += n;
  };
  for (Slot& slot : gSlots) {
    if (slot.state.load() != kWatched) continue;
    if (RemoveTreeUsing(slot.directoryFd, slot.name, slot.fileSystem, gHandlerSpace) != kRemovalLeftInPlace) continue;
    static constexpr char kRemove[] = "remove ";
    static constexpr char kReason[] = ": another file system is mounted there (left in place)\n";
    char path[RemovalSpace::kMaxShownPath];
    const std::size_t length = KeptPath(slot.directoryFd, slot.name, gHandlerSpace, path, sizeof path);
    notice(kRemove, sizeof kRemove - 1);
    notice(path, length);
    notice(kReason, sizeof kReason - 1);
  }
  // The spinner's line has no line feed of its own; the shell's prompt must not land on it. A
  // closed pipe takes nothing more. The spinner's thread draws until the process ends, so standard
  // output goes to /dev/null first and the line feed out through a copy of it: a frame begun before
  // comes before the line feed, any later one goes nowhere.
  if (signal != SIGPIPE) {
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out >= 0 && sink >= 0) ::dup2(sink, STDOUT_FILENO);
    [[maybe_unused]] const ssize_t ended = ::write(out >= 0 ? out : STDOUT_FILENO, "\n", 1);
  }
  if (noticed > 0) {
    [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, notices, noticed);
  }

  // The process ends here, by the signal itself, and not through ExitProcess: the shell and the
  // host must see that the signal ended it, which no exit status says; ExitProcess flushes C stdio,
  // which a handler must not; and the main flow may be deep in a transfer or the unzip's workers,
  // where nothing would notice a recorded signal soon. Nothing is lost: standard output, standard
  // error and the trace log are written straight to their descriptors, never held in a buffer.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

CleanupWatch::CleanupWatch(CleanupWatch&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

CleanupWatch& CleanupWatch::operator=(CleanupWatch&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void CleanupWatch::Release() {
  if (slot_ < 0) return;
  Slot& slot = gSlots[std::exchange(slot_, -1)];
  slot.state.store(kBusy);  // from here on the handler leaves the slot alone
  ::close(std::exchange(slot.directoryFd, -1));
  slot.state.store(kFree);
}

Expected<CleanupWatch> WatchForInterrupt(int directoryFd, std::string_view name) {
  if (name.empty() || name.size() > kMaxName || name.find_first_of(std::string_view("/\0", 2)) != name.npos ||
      name == "." || name == "..") {
    return Fail("cannot watch \"" + std::string(name) + "\": not a name in a directory", EINVAL);
  }
  for (int index = 0; index < kMaxCleanupWatches; ++index) {
    Slot& slot = gSlots[index];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    const int fd = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      const int code = errno;
      slot.state.store(kFree);
      return Fail("cannot watch \"" + std::string(name) + "\": " + ErrnoText(code), code);
    }
    auto fileSystem = FileSystemOf(fd);
    if (!fileSystem) {
      ::close(fd);
      slot.state.store(kFree);
      return Fail("cannot watch \"" + std::string(name) + "\": " + fileSystem.error().message, fileSystem.error().code);
    }
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.directoryFd = fd;
    slot.fileSystem = *fileSystem;
    slot.state.store(kWatched);
    return CleanupWatch(index);
  }
  return Fail("cannot watch \"" + std::string(name) + "\": too many items watched", EMFILE);
}

InterruptCleanup::InterruptCleanup() {
  gOwner = ::pthread_self();
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_mask = interruptSignals();  // one interrupt at a time
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN) continue;  // nohup and friends: ignored it stays
    installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

InterruptCleanup::~InterruptCleanup() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

DeferInterrupts::DeferInterrupts() {
  const sigset_t set = interruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

DeferInterrupts::~DeferInterrupts() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace support

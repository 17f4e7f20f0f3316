#include "support/interrupt_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace support {
namespace {

// Every signal whose default action ends the process and that a user, the shell or a limit sends:
// a run ended by any of them leaves nothing behind. SIGPIPE is how a closed pipe on standard
// output (`generate ... | head -c1`) ends the run.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM};
static_assert(std::size(kSignals) == InterruptCleanup::kHandled);
constexpr std::size_t kMaxName = 255;

// Everything below is used from the signal handler, so it is fixed in size, set up before the
// handler can need it, and touched there only through async-signal-safe calls (openat,
// unlinkat, getdents64, close, write, sigaction, pthread_kill, raise).

// The scratch space of one removal: the names of the folders entered on the way down, and a
// buffer for directory entries.
struct RemovalSpace {
  char names[64 * 1024];  // "\0"-terminated names one after another; an archive's name is shorter
  alignas(8) char entries[16 * 1024];
};

enum SlotState : int { kFree = 0, kBusy = 1, kWatched = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  int directoryFd = -1;
  char name[kMaxName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

Slot gSlots[kMaxCleanupWatches];
RemovalSpace gHandlerSpace;  // the handler's own: a removal it interrupts keeps its space
pthread_t gOwner{};

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the folder open as `fd` (consumed) down to its last entry, leaving it empty. Walks
// down one folder at a time and comes back up through "..", so it needs one descriptor and no
// memory beyond `space`. Returns 0 or an errno; it stops at the first thing it cannot remove.
int emptyFolder(int fd, RemovalSpace& space) {
  std::size_t used = 0;  // bytes of space.names in use
  int error = 0;
  while (error == 0) {
    const ssize_t got = ::getdents64(fd, space.entries, sizeof space.entries);
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) {  // this folder is empty now
      if (used == 0) break;
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd < 0) {
        error = errno;
        break;
      }
      std::size_t start = used - 1;  // the last name's terminator
      while (start > 0 && space.names[start - 1] != '\0') --start;
      if (::unlinkat(fd, space.names + start, AT_REMOVEDIR) != 0) error = errno;
      used = start;
      continue;  // the new descriptor reads the parent from its start
    }
    for (ssize_t offset = 0; offset < got && error == 0;) {
      // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      const char* record = space.entries + offset;
      std::uint16_t length = 0;
      std::memcpy(&length, record + 16, sizeof length);
      const auto type = static_cast<unsigned char>(record[18]);
      const char* name = record + 19;
      offset += length;
      if (isDotOrDotDot(name)) continue;
      if (type != DT_DIR) {
        if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR) {
          error = errno;
          break;
        }
      }
      const std::size_t size = std::strlen(name) + 1;
      if (used + size > sizeof space.names) {
        error = ENAMETOOLONG;
        break;
      }
      const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        error = errno;
        break;
      }
      std::memcpy(space.names + used, name, size);
      used += size;
      ::close(fd);
      fd = child;
      break;  // read the folder just entered
    }
  }
  if (fd >= 0) ::close(fd);
  return error;
}

int removeTree(int directoryFd, const char* name, RemovalSpace& space) {
  if (::unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;  // EPERM is how POSIX refuses a folder
  const int fd = ::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (const int error = emptyFolder(fd, space); error != 0) return error;
  if (::unlinkat(directoryFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

void onInterrupt(int signal) {
  const int savedErrno = errno;
  if (!::pthread_equal(::pthread_self(), gOwner)) {
    // The owner does the work; it must not go on writing while its files are removed.
    ::pthread_kill(gOwner, signal);
    errno = savedErrno;
    return;
  }
  for (Slot& slot : gSlots) {
    if (slot.state.load() == kWatched) (void)removeTree(slot.directoryFd, slot.name, gHandlerSpace);
  }
  // The spinner's line has no line feed of its own; the shell's prompt must not land on it. A
  // closed pipe takes nothing more.
  if (signal != SIGPIPE) {
    [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, "\n", 1);
  }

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
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.directoryFd = fd;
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

Status RemoveTreeAt(int directoryFd, std::string_view name) {
  if (name.empty() || name.size() > kMaxName || name.find('\0') != name.npos) {
    return Fail("remove \"" + std::string(name) + "\": " + ErrnoText(EINVAL), EINVAL);
  }
  char terminated[kMaxName + 1];
  std::memcpy(terminated, name.data(), name.size());
  terminated[name.size()] = '\0';
  auto space = std::make_unique<RemovalSpace>();
  if (const int error = removeTree(directoryFd, terminated, *space); error != 0) {
    return Fail("remove " + std::string(name) + ": " + ErrnoText(error), error);
  }
  return {};
}

}  // namespace support

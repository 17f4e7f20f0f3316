#include "support/interrupt_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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
// handler can need it, and touched there only through async-signal-safe calls (openat, open, fcntl,
// dup2, unlinkat, getdents64, fstat, statx, readlink, close, write, sigaction, pthread_kill, raise).

constexpr std::size_t kMaxKept = 64;
constexpr std::size_t kMaxShownPath = 4096;
constexpr int kLeftInPlace = -1;  // a removal's result: done but for what another file system holds

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;  // 0: not told
  std::uint64_t inode = 0;
};

// What `name` in `directoryFd` is (with AT_EMPTY_PATH: `directoryFd` itself); false with errno set.
bool identify(int directoryFd, const char* name, int flags, Identity& out) {
  struct statx info {};
  if (::statx(directoryFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID, &info) != 0) {
    return false;
  }
  out.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  out.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
  out.inode = info.stx_ino;
  return true;
}

bool onFileSystem(const Identity& item, const FileSystemId& fileSystem) {
  if (item.device != fileSystem.device) return false;
  return item.mount == 0 || fileSystem.mount == 0 || item.mount == fileSystem.mount;
}

// The scratch space of one removal: the names of the folders entered on the way down, a buffer
// for directory entries, and what must stay.
struct RemovalSpace {
  char names[64 * 1024];  // "\0"-terminated names one after another; an archive's name is shorter
  alignas(8) char entries[16 * 1024];
  FileSystemId stayOn;
  // What stays (mounts, and the folders that lead to them): passed by when a parent is read
  // again, and counted once.
  Identity kept[kMaxKept];
  std::size_t keptKnown = 0;
  // Mounts left in place: how many, and the first one's path below the item being removed.
  std::size_t keptCount = 0;
  char firstKept[kMaxShownPath];
  std::size_t firstKeptLength = 0;

  void Start(const FileSystemId& fileSystem) {
    stayOn = fileSystem;
    keptKnown = 0;
    keptCount = 0;
    firstKeptLength = 0;
  }
};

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

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends `text` to `buffer` (of `capacity` bytes, `length` in use), cutting what does not fit.
void append(char* buffer, std::size_t capacity, std::size_t& length, const char* text, std::size_t size) {
  const std::size_t room = capacity - length;
  const std::size_t n = size < room ? size : room;
  std::memcpy(buffer + length, text, n);
  length += n;
}

// Notes that `name`, in the folder reached through the first `used` bytes of space.names, stays.
void noteKept(RemovalSpace& space, std::size_t used, const char* name) {
  if (space.keptCount++ > 0) return;
  std::size_t length = 0;
  for (std::size_t at = 0; at < used;) {
    const std::size_t size = std::strlen(space.names + at);
    append(space.firstKept, sizeof space.firstKept, length, space.names + at, size);
    append(space.firstKept, sizeof space.firstKept, length, "/", 1);
    at += size + 1;
  }
  append(space.firstKept, sizeof space.firstKept, length, name, std::strlen(name));
  space.firstKeptLength = length;
}

bool isKept(const RemovalSpace& space, const Identity& item) {
  for (std::size_t i = 0; i < space.keptKnown; ++i) {
    if (space.kept[i].device == item.device && space.kept[i].inode == item.inode) return true;
  }
  return false;
}

// Remembers `item` as staying; false when there is no room left to remember it.
bool keep(RemovalSpace& space, const Identity& item) {
  if (space.keptKnown == kMaxKept) return false;
  space.kept[space.keptKnown++] = item;
  return true;
}

// `name` (in the folder reached through the first `used` bytes of space.names) lies on another
// file system: it stays, noted once. 0 or an errno.
int keepMount(RemovalSpace& space, std::size_t used, const char* name, const Identity& item) {
  if (isKept(space, item)) return 0;
  if (!keep(space, item)) return ENOTEMPTY;
  noteKept(space, used, name);
  return 0;
}

// Removes the folder open as `fd` (consumed) down to its last entry, leaving it empty but for
// what lies on another file system and the folders that lead to it. Walks down one folder at a
// time and comes back up through "..", so it needs one descriptor and no memory beyond `space`.
// Returns 0 or an errno; it stops at the first thing it cannot remove for any other reason.
int emptyFolder(int fd, RemovalSpace& space) {
  std::size_t used = 0;  // bytes of space.names in use
  int error = 0;
  while (error == 0) {
    const ssize_t got = ::getdents64(fd, space.entries, sizeof space.entries);
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) {  // this folder is as empty as it gets now
      if (used == 0) break;
      Identity self;
      const bool known = identify(fd, "", AT_EMPTY_PATH, self);
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd < 0) {
        error = errno;
        break;
      }
      std::size_t start = used - 1;  // the last name's terminator
      while (start > 0 && space.names[start - 1] != '\0') --start;
      if (::unlinkat(fd, space.names + start, AT_REMOVEDIR) != 0) {
        // What stays below it keeps this folder too; its parent passes it by from now on.
        const int code = errno;
        const bool holdsKept = (code == ENOTEMPTY || code == EEXIST) && space.keptCount > 0 && known;
        if (!holdsKept) {
          error = code;
        } else if (!keep(space, self)) {
          error = ENOTEMPTY;
        }
      }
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
        if (errno == EBUSY) {  // a file mounted over this one
          Identity file;
          if (!identify(fd, name, 0, file)) {
            error = errno;
            break;
          }
          error = keepMount(space, used, name, file);
          continue;
        }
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
      Identity folder;
      if (!identify(child, "", AT_EMPTY_PATH, folder)) {
        error = errno;
        ::close(child);
        break;
      }
      if (!onFileSystem(folder, space.stayOn) || isKept(space, folder)) {
        ::close(child);
        if (!onFileSystem(folder, space.stayOn)) error = keepMount(space, used, name, folder);
        continue;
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

// 0, an errno, or kLeftInPlace when only what lies on another file system (and the folders
// leading to it) stays.
int removeTree(int directoryFd, const char* name, const FileSystemId& stayOn, RemovalSpace& space) {
  space.Start(stayOn);
  if (::unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno == EBUSY) {  // a file mounted there
    noteKept(space, 0, "");
    return kLeftInPlace;
  }
  if (errno != EISDIR && errno != EPERM) return errno;  // EPERM is how POSIX refuses a folder
  const int fd = ::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  Identity folder;
  if (!identify(fd, "", AT_EMPTY_PATH, folder)) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  if (!onFileSystem(folder, stayOn)) {
    ::close(fd);
    noteKept(space, 0, "");
    return kLeftInPlace;
  }
  if (const int error = emptyFolder(fd, space); error != 0) return error;
  if (::unlinkat(directoryFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if ((errno == ENOTEMPTY || errno == EEXIST) && space.keptCount > 0) return kLeftInPlace;
    return errno;
  }
  return space.keptCount > 0 ? kLeftInPlace : 0;
}

// The full path of the item `name` in `directoryFd`, followed by the first kept place below it:
// what a removal that left something names.
std::size_t keptPath(int directoryFd, const char* name, const RemovalSpace& space, char* out, std::size_t capacity) {
  char link[32] = "/proc/self/fd/";
  std::size_t at = std::strlen(link);
  char digits[12];
  std::size_t count = 0;
  for (unsigned value = static_cast<unsigned>(directoryFd); count == 0 || value != 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  std::size_t length = 0;
  const ssize_t n = ::readlink(link, out, capacity);
  if (n > 0) {
    length = static_cast<std::size_t>(n);
    if (length < capacity && out[length - 1] != '/') out[length++] = '/';
  }
  append(out, capacity, length, name, std::strlen(name));
  if (space.firstKeptLength > 0) {
    append(out, capacity, length, "/", 1);
    append(out, capacity, length, space.firstKept, space.firstKeptLength);
  }
  return length;
}

// "remove <path>: another file system is mounted there (left in place)", and how many more.
std::string keptMessage(int directoryFd, const char* name, const RemovalSpace& space) {
  char path[kMaxShownPath];
  const std::size_t length = keptPath(directoryFd, name, space, path, sizeof path);
  std::string text = "remove " + std::string(path, length);
  if (space.keptCount > 1) text += " and " + std::to_string(space.keptCount - 1) + " more";
  return text + ": another file system is mounted there (left in place)";
}

void onInterrupt(int signal) {
  const int savedErrno = errno;
  if (!::pthread_equal(::pthread_self(), gOwner)) {
    // The owner does the work; it must not go on writing while its files are removed.
    ::pthread_kill(gOwner, signal);
    errno = savedErrno;
    return;
  }
  // What stays, in the handler's own buffer: the process ends here, nothing else can say it.
  static char notices[kMaxCleanupWatches * (kMaxShownPath + 64)];
  std::size_t noticed = 0;
  for (Slot& slot : gSlots) {
    if (slot.state.load() != kWatched) continue;
    if (removeTree(slot.directoryFd, slot.name, slot.fileSystem, gHandlerSpace) != kLeftInPlace) continue;
    static constexpr char kRemove[] = "remove ";
    static constexpr char kReason[] = ": another file system is mounted there (left in place)\n";
    char path[kMaxShownPath];
    const std::size_t length = keptPath(slot.directoryFd, slot.name, gHandlerSpace, path, sizeof path);
    append(notices, sizeof notices, noticed, kRemove, sizeof kRemove - 1);
    append(notices, sizeof notices, noticed, path, length);
    append(notices, sizeof notices, noticed, kReason, sizeof kReason - 1);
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

Expected<FileSystemId> FileSystemOf(int fd) {
  Identity identity;
  if (!identify(fd, "", AT_EMPTY_PATH, identity)) return Fail(ErrnoText(errno), errno);
  return FileSystemId{identity.device, identity.mount};
}

Status RemoveTreeAt(int directoryFd, std::string_view name) {
  auto fileSystem = FileSystemOf(directoryFd);
  if (!fileSystem) {
    return Fail("remove " + std::string(name) + ": " + fileSystem.error().message, fileSystem.error().code);
  }
  return RemoveTreeAt(directoryFd, name, *fileSystem);
}

Status RemoveTreeAt(int directoryFd, std::string_view name, const FileSystemId& stayOn) {
  if (name.empty() || name.size() > kMaxName || name.find('\0') != name.npos) {
    return Fail("remove \"" + std::string(name) + "\": " + ErrnoText(EINVAL), EINVAL);
  }
  char terminated[kMaxName + 1];
  std::memcpy(terminated, name.data(), name.size());
  terminated[name.size()] = '\0';
  auto space = std::make_unique<RemovalSpace>();
  const int result = removeTree(directoryFd, terminated, stayOn, *space);
  if (result == kLeftInPlace) return Fail(keptMessage(directoryFd, terminated, *space), EXDEV);
  if (result != 0) return Fail("remove " + std::string(name) + ": " + ErrnoText(result), result);
  return {};
}

}  // namespace support

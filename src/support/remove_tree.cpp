#include "support/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace support {
namespace {

// Everything here but keptMessage and the public RemoveTreeAt and FileSystemOf may run in a
// signal handler: no allocation, async-signal-safe calls only.

using Identity = RemovalSpace::Identity;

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
  if (space.keptKnown == RemovalSpace::kMaxKept) return false;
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

// "remove <path>: another file system is mounted there (left in place)", and how many more.
std::string keptMessage(int directoryFd, const char* name, const RemovalSpace& space) {
  char path[RemovalSpace::kMaxShownPath];
  const std::size_t length = KeptPath(directoryFd, name, space, path, sizeof path);
  std::string text = "remove " + std::string(path, length);
  if (space.keptCount > 1) text += " and " + std::to_string(space.keptCount - 1) + " more";
  return text + ": another file system is mounted there (left in place)";
}

}  // namespace

int RemoveTreeUsing(int directoryFd, const char* name, const FileSystemId& stayOn, RemovalSpace& space) {
  space.Start(stayOn);
  if (::unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno == EBUSY) {  // a file mounted there
    noteKept(space, 0, "");
    return kRemovalLeftInPlace;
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
    return kRemovalLeftInPlace;
  }
  if (const int error = emptyFolder(fd, space); error != 0) return error;
  if (::unlinkat(directoryFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if ((errno == ENOTEMPTY || errno == EEXIST) && space.keptCount > 0) return kRemovalLeftInPlace;
    return errno;
  }
  return space.keptCount > 0 ? kRemovalLeftInPlace : 0;
}

std::size_t KeptPath(int directoryFd, const char* name, const RemovalSpace& space, char* out, std::size_t capacity) {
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
  if (name.empty() || name.size() > kMaxRemovedName || name.find('\0') != name.npos) {
    return Fail("remove \"" + std::string(name) + "\": " + ErrnoText(EINVAL), EINVAL);
  }
  char terminated[kMaxRemovedName + 1];
  std::memcpy(terminated, name.data(), name.size());
  terminated[name.size()] = '\0';
  auto space = std::make_unique<RemovalSpace>();
  const int result = RemoveTreeUsing(directoryFd, terminated, stayOn, *space);
  if (result == kRemovalLeftInPlace) return Fail(keptMessage(directoryFd, terminated, *space), EXDEV);
  if (result != 0) return Fail("remove " + std::string(name) + ": " + ErrnoText(result), result);
  return {};
}

}  // namespace support

// Removing a file, or a folder with everything below it, without ever leaving its file system (as
// `rm -r --one-file-system`): the unzip's old and staged folders, a stale temporary, and what an
// interrupt must not leave behind.
//
// RemoveTreeUsing and KeptPath may be called from a signal handler: they allocate nothing, work
// in a RemovalSpace the caller holds (in static storage, say), and make async-signal-safe calls
// only (openat, unlinkat, getdents64, statx, readlink, close). RemoveTreeAt wraps them for
// everyone else and puts what happened into an error's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace support {

// The file system a removal stays on: a device and, where the kernel tells it, one mount of it
// (a folder bind-mounted from the same device is another mount of the same device).
struct FileSystemId {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;  // 0 when the kernel does not tell
};

// The file system of whatever is open as `fd`.
Expected<FileSystemId> FileSystemOf(int fd);

// Removes the item `name` in the directory open as `directoryFd`: a folder with everything below
// it, anything else (a symbolic link included) by itself; links are never followed. A missing
// item is no error. It never enters another file system (a mount inside the folder, a bind mount
// included, as `rm --one-file-system`): what is mounted stays, with the folders that lead to it,
// and the error (code EXDEV) names the first such place by its full path. Another failure stops
// the removal, and the error names the item. A name is at most kMaxRemovedName bytes.
Status RemoveTreeAt(int directoryFd, std::string_view name);
// The same, staying on `stayOn` in place of the file system of `directoryFd`.
Status RemoveTreeAt(int directoryFd, std::string_view name, const FileSystemId& stayOn);

inline constexpr std::size_t kMaxRemovedName = 255;

// The scratch space of one removal (about 100 KiB, fixed): the names of the folders entered on
// the way down, a buffer for directory entries, and what must stay. Only the removal reads or
// writes its fields; a removal that a signal handler interrupts keeps its space as long as the
// handler brings its own.
struct RemovalSpace {
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kMaxShownPath = 4096;

  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t mount = 0;  // 0: not told
    std::uint64_t inode = 0;
  };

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

// RemoveTreeUsing's result when only what lies on another file system (and the folders leading
// to it) stays.
inline constexpr int kRemovalLeftInPlace = -1;

// Removes as RemoveTreeAt does, the NUL-terminated `name`, in `space`, staying on `stayOn`:
// 0, an errno, or kRemovalLeftInPlace. Signal-safe.
int RemoveTreeUsing(int directoryFd, const char* name, const FileSystemId& stayOn, RemovalSpace& space);

// What a removal that left something in place names: the full path of the item `name` in
// `directoryFd`, followed by the first place kept below it, written to `out` (cut at `capacity`,
// not terminated). Returns its length. Signal-safe.
std::size_t KeptPath(int directoryFd, const char* name, const RemovalSpace& space, char* out, std::size_t capacity);

}  // namespace support

#include "support/temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include "support/remove_tree.hpp"
#include "support/unique_fd.hpp"

namespace support {
namespace {

constexpr std::string_view kSuffixChars = "abcdefghijklmnopqrstuvwxyz0123456789";

bool IsTemporaryName(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kTemporarySuffixLength || !name.starts_with(stem)) return false;
  return name.substr(stem.size()).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

bool SameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the item `name` if it is still a stale temporary when it is looked at closely.
void RemoveIfStale(int directoryFd, const std::string& name) {
  struct stat there {};
  if (::fstatat(directoryFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only what this program makes: never a link, a device or a pipe that happens to bear the name.
  if (!S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) return;
  const int flags = S_ISDIR(there.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
  const UniqueFd item(::openat(directoryFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!item.Valid() || ::fstat(item.Get(), &opened) != 0 || !SameItem(there, opened)) return;
  // Held by a live run, or a file system without locks, where nothing tells stale from live.
  if (::flock(item.Get(), LOCK_EX | LOCK_NB) != 0) return;
  // The lock stays held while the item is removed, so the run that might create it anew under the
  // same name meanwhile finds it taken and picks another.
  (void)RemoveTreeAt(directoryFd, name);
}

}  // namespace

std::string TemporaryName(std::string_view stem) {
  std::random_device device;
  std::string name(stem);
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) name += kSuffixChars[device() % kSuffixChars.size()];
  return name;
}

Status HoldTemporary(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EWOULDBLOCK || code == EINTR) return FailOs("lock", code);
    return {};  // ENOLCK, EOPNOTSUPP, EBADF (a folder on NFS): no lock to be had here
  }
  // A sweep may have taken the lock between the item's creation and now, removed it and let go.
  struct stat held {};
  if (::fstat(fd, &held) != 0) return FailOs("lock", errno);
  if (held.st_nlink == 0) return FailOs("lock", ENOENT);
  return {};
}

void RemoveStaleTemporaries(int directoryFd, std::string_view stem) {
  const int listed = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listed), &::closedir);
  if (!directory) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;  // gathered first: removing changes what the listing returns
  while (const dirent* entry = ::readdir(directory.get())) {
    if (IsTemporaryName(entry->d_name, stem)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) RemoveIfStale(directoryFd, name);
}

}  // namespace support

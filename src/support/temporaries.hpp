// Temporary files and folders that a run writes beside its target (".petstore.zip.tmp-1x2y3z4w5v",
// ".petstore.unzip-..."): each is held by a lock while its run lives, so that a later run can tell
// the ones a killed run left behind (SIGKILL, a crash, a power cut) from those of a run still going,
// and remove only the former.
//
//   const std::string stem = ".petstore.zip.tmp-";
//   support::RemoveStaleTemporaries(dirFd, stem);
//   name = support::TemporaryName(stem); create it; open it as fd;
//   if (auto held = support::HoldTemporary(fd); !held) { another name: this one is being removed }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

// The length of the random part of a temporary name.
inline constexpr std::size_t kTemporarySuffixLength = 10;

// `stem` followed by kTemporarySuffixLength random lower-case letters and digits.
std::string TemporaryName(std::string_view stem);

// Marks the temporary item open as `fd` (a file or a folder) as this run's, for as long as that open
// file stays open: an exclusive lock (flock) on it. Fails when a later run's sweep holds the lock
// or has already removed the item (EWOULDBLOCK, ENOENT): the item is that run's to remove, and the
// caller takes another name. A file system without locks is no failure; its items are simply never
// found stale.
Status HoldTemporary(int fd);

// Removes every item in the directory open as `directoryFd` (O_PATH will do) that is named `stem`
// followed by a suffix as TemporaryName makes it, is a regular file or a folder, and whose lock no
// live run holds. Best effort: what cannot be opened, locked or removed stays.
void RemoveStaleTemporaries(int directoryFd, std::string_view stem);

}  // namespace support

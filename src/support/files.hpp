// File helpers. Errors carry texts in the host platform's words, such as
// "open /x/config.json: no such file or directory", and the errno in Error::code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

Expected<std::string> ReadFile(const std::string& path);

// Which version of a file a read saw, as the file system tells it once the bytes are read: two
// reads with equal stamps (and equal bytes) read a file that did not change in between.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// Like ReadFile, for files that should hold settings: a path that is neither a regular file nor
// a directory (a FIFO, a device, a socket) is refused without being read, so it cannot keep the
// program waiting, with the code ENODEV and the text "open <path>: not a regular file". A missing
// file and a directory fail as with ReadFile. `stamp`, when given, receives the file's stamp.
Expected<std::string> ReadRegularFile(const std::string& path, FileStamp* stamp = nullptr);

// Writes the bytes through a temporary file in the target's directory, every write checked,
// then renamed over the target, so a crash or a full disk never leaves a truncated file and no
// temporary file is left behind. A new file gets `newFileMode`; an existing one keeps its mode
// (never wider, not even for a moment) and, where the process may set them, its owner and
// group (a run as root does not hand the user's file to root). When the path is a symbolic
// link, its target is written and the link survives.
// When the folder refuses the temporary file or the rename (no write permission on the folder,
// a sticky folder, a file mounted on its own) but the file itself is writable, the file is
// rewritten in place as a plain write would: truncated, written and synced. A FIFO or a device
// at the path is refused as ReadRegularFile refuses it.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode);

// Writes the bytes to `path` with exactly `mode` (no umask), through a temporary file renamed
// over whatever has that name: an older file, or a symbolic link, which is replaced and never
// followed. The new file takes the owner and group of the file `ownerOf` where the process may
// set them.
Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, const std::string& ownerOf);
// The same, but never over anything: fails with the code EEXIST when the name is taken.
Status CreateNewFile(const std::string& path, std::string_view bytes, mode_t mode, const std::string& ownerOf);

// Creates the directory and its missing parents with `mode` (reduced by the umask).
Status MakeDirectories(const std::string& path, mode_t mode);

// Joins with "/" and cleans lexically: no doubled separators, "." dropped, ".." resolved
// against the element before it, no trailing separator ("" gives ".").
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace support

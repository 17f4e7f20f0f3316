// File helpers. Errors carry texts in the host platform's words, such as
// "open /x/config.json: no such file or directory", and the errno in Error::code.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

Expected<std::string> ReadFile(const std::string& path);

// Writes the bytes through a temporary file in the target's directory, every write checked,
// then renamed over the target, so a crash or a full disk never leaves a truncated file and no
// temporary file is left behind. A new file gets `newFileMode`; an existing one keeps its mode
// (never wider, not even for a moment). When the path is a symbolic link, its target is written
// and the link survives.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode);

// Creates the directory and its missing parents with `mode` (reduced by the umask).
Status MakeDirectories(const std::string& path, mode_t mode);

// Joins with "/" and cleans lexically: no doubled separators, "." dropped, ".." resolved
// against the element before it, no trailing separator ("" gives ".").
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace support

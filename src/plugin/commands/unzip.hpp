// Unpacking a downloaded SDK archive into a directory.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::commands {

// An error (translated) unless the SDK name can stand as one entry of the target directory:
// not empty, not "." or "..", no "/" or "\".
support::Status checkSDKNameForUnzip(std::string_view sdkName);

// Unpacks the archive into `targetDirectory`. The whole archive is checked first (consistency,
// names that are absolute or climb out with ".." in "/" or "\" form, entries that clash, entries
// that are neither regular files nor directories, encrypted entries, unsupported compression,
// file names of 150 bytes or more); a failed check touches nothing. Then `targetDirectory`/
// `sdkName` is removed (a symbolic link as a link) and the entries are written one by one,
// streamed, never through a symbolic link already in the target, each file's byte count held
// to its declared size, permission bits limited to 0777 less the umask. The archive is kept.
support::Status unzip(const std::string& archivePath, const std::string& targetDirectory, const std::string& sdkName);

}  // namespace plugin::commands

// Unpacking a downloaded SDK archive into a directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"
#include "support/interrupt_cleanup.hpp"

namespace plugin::archive {

// An SDK name that can stand as one entry of the target directory: not empty, not "." or "..",
// no "/" or "\". Checked once, where the name is chosen; unzip takes only a checked one.
class SdkName {
 public:
  // The name, or an error (translated) that shows it.
  static support::Expected<SdkName> Check(std::string_view name);
  const std::string& str() const { return name_; }

 private:
  explicit SdkName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Unpacks the archive open as `archiveFd` (read through a duplicate; the descriptor stays the
// caller's) into `targetDirectory`/`sdkName`, replacing what stands there.
//
// The whole archive is checked first (consistency, names that are absolute or climb out with
// ".." in "/" or "\" form, entries outside the SDK's folder, entries that clash, entries that
// are neither regular files nor directories, encrypted entries, unsupported compression, file
// names of 150 bytes or more, a declared total size beyond the free space of the target's file
// system); a failed check touches nothing. Then the entries are written, streamed, into a new
// temporary folder beside the SDK's folder (by worker threads: see unzip_extract.hpp; the folder
// is locked while this run has it, and such folders that killed runs left are removed first), each
// file's bytes held to its declared size and its CRC, permission bits limited to 0777 less the
// umask. Only when every entry is written and the folder is on disk is it swapped in atomically
// and the previous one (a symbolic link as a link) removed. Any
// failure, an interrupt included (support::InterruptCleanup), leaves the previous SDK as it was
// and no temporary folder behind. The archive is never changed. An archive without a single file
// is refused: it would only empty the SDK's folder.
// The removal of the previous SDK never enters another file system mounted inside it: what it
// leaves goes to `leftover` (when given) as the removal's error, which names where it stays; the
// unzip has succeeded all the same.
support::Status unzip(int archiveFd, const std::string& targetDirectory, const SdkName& sdkName,
                      std::optional<support::Error>* leftover = nullptr);
// The same for the archive at `archivePath`.
support::Status unzip(const std::string& archivePath, const std::string& targetDirectory, const SdkName& sdkName,
                      std::optional<support::Error>* leftover = nullptr);

namespace detail {

enum class SwapMethod {
  Exchange,   // one atomic exchange of the two folders (renameat2)
  MoveAside,  // for file systems without it: the old folder aside, the new one in, with interrupts held
};

// Puts the folder `staged` of the directory open as `directoryFd` in place as `name`, and then
// removes what stood there before. `watch` watches `staged` and is released when nothing of
// this run is left under a temporary name. On failure `staged` is left for the caller. What the
// removal leaves (see support::RemoveTreeAt) goes to `leftover` when given.
support::Status SwapIntoPlace(int directoryFd, const std::string& staged, const std::string& name,
                              support::CleanupWatch& watch, SwapMethod method,
                              std::optional<support::Error>* leftover = nullptr);

}  // namespace detail
}  // namespace plugin::archive

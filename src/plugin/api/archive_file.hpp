// A file written in pieces through a temporary file beside it, renamed over the target only when
// complete: a broken download never leaves a truncated archive under the SDK's name.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::api::detail {

class ArchiveFile {
 public:
  explicit ArchiveFile(std::string target);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~ArchiveFile();

  // Creates the temporary file. Errors read like the platform's: "open <target>: <reason>".
  support::Status Open();
  support::Status Write(std::string_view bytes);
  // Flushes, gives the file its mode (an existing target's mode, else 0644 less the umask) and
  // renames it over the target (through a symbolic link, which survives).
  support::Status Commit();

 private:
  support::Status Failure(const char* operation, int code) const;

  std::string target_;
  std::string destination_;  // the target, or the file its symbolic link points to
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace plugin::api::detail

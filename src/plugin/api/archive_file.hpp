// A file written in pieces through a temporary file beside it, renamed over the target only when
// complete: a broken download never leaves a truncated archive under the SDK's name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/unique_fd.hpp"

namespace plugin::api {

// A downloaded archive at `path`, still open: what `file` reads is this download, whatever
// another run has put at the path since.
struct StoredArchive {
  std::string path;
  support::UniqueFd file;  // open for reading

  // Removes the file at `path` only while it is still this download; true when removed.
  bool RemoveIfUnchanged() const;
};

namespace detail {

class ArchiveFile {
 public:
  explicit ArchiveFile(std::string target);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~ArchiveFile();

  // Creates the temporary file, which an interrupt removes (support::InterruptCleanup) until it
  // is committed and which is locked while it is open, after removing those that killed runs left
  // beside the target (support/temporaries.hpp). Errors read like the platform's: "open <target>:
  // <reason>".
  support::Status Open();
  bool IsOpen() const { return file_.Valid(); }
  // The path the archive goes to, as given.
  const std::string& Target() const { return target_; }
  // Gathers the bytes into large writes, and has the system start writing them to disk while the
  // download goes on, so that Commit's sync waits only for the last few.
  support::Status Write(std::string_view bytes);
  // Flushes, runs `check` on the whole file (open as its argument) when given, gives the file its
  // mode (an existing target's mode, else 0644 less the umask) and renames it over the target
  // (through a symbolic link, which survives). The check's error is returned as it is and leaves
  // the target as it was. The file stays open for reading: see TakeFile.
  support::Status Commit(const std::function<support::Status(int fd)>& check = nullptr);
  // After Commit: the committed file, open for reading from its start.
  support::UniqueFd TakeFile();

 private:
  support::Status Failure(const char* operation, int code) const;
  support::Status Flush();

  std::string target_;
  std::string destination_;  // the target, or the file its symbolic link points to
  support::UniqueFd directory_;  // where destination_ lies
  std::string destinationName_;  // its name in directory_
  std::string temporaryName_;    // the temporary file's name in directory_
  support::UniqueFd file_;
  std::unique_ptr<char[]> buffer_;  // bytes not yet written
  std::size_t buffered_ = 0;
  std::uint64_t written_ = 0;    // bytes handed to the system so far
  std::uint64_t writtenBack_ = 0;  // of those, the bytes whose write-back has been started
  support::CleanupWatch watch_;
  bool committed_ = false;
};

}  // namespace detail
}  // namespace plugin::api

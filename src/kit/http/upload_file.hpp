// A local file opened for an upload. A regular file is read from disk while the request is sent,
// so a file of any size costs no more memory than curl's buffer; anything else (a pipe, a device,
// a file that reports no size) is read whole when it is opened, as such a file can be read once,
// and only up to a limit: a device such as /dev/zero never ends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace kit::http {

// How much of a file without a size (a pipe, a device) an upload reads into memory.
inline constexpr std::uint64_t kUnsizedFileLimit = 256 * 1024 * 1024;

class UploadFile {
 public:
  // Opens the file and reads its first bytes, so that a missing file, a directory or a file
  // without read permission fails here, before anything is sent. The error carries the platform's
  // text, such as "open ./api.yaml: no such file or directory" or "read ./specs: is a directory".
  // A file without a size that holds more than `unsizedLimit` bytes fails too ("read /dev/zero:
  // exceeds 256 MiB, the limit for a file that is not a regular file").
  static support::Expected<std::shared_ptr<const UploadFile>> Open(const std::string& path,
                                                                   std::uint64_t unsizedLimit = kUnsizedFileLimit);

  // The bytes sent: the size the file had when it was opened.
  std::uint64_t Size() const { return size_; }

  // Copies up to `length` bytes from `offset` into `buffer`: the count copied, 0 at the end,
  // -1 (errno set) on a read error. A file that shrank since it was opened ends early.
  ssize_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const;

  // Whether the file read from disk may have changed since it was opened, so that what was sent
  // can mix two versions: its size or modification time differ now, or its path now names
  // another file or none. Asked once the sending is over, it covers every read, a request sent
  // again included. Bytes held in memory since the opening never change.
  bool ChangedSinceOpened() const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
  };
  static Identity IdentityOf(const struct stat& st);
  static bool Same(const Identity& a, const Identity& b);

  UploadFile(support::UniqueFd fd, std::uint64_t size, std::string content, std::string path, Identity opened)
      : fd_(std::move(fd)), size_(size), content_(std::move(content)), path_(std::move(path)), opened_(opened) {}

  support::UniqueFd fd_;  // invalid when the bytes are held in `content_`
  std::uint64_t size_;
  std::string content_;
  std::string path_;
  Identity opened_;  // the file as it was when opened, before its first byte was read
};

}  // namespace kit::http

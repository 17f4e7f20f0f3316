/*
 * Opens a local file for upload and serves its bytes by offset. Open stats the file; a regular
 * file with a positive size keeps its descriptor, is probed with one byte, and is read later
 * through ReadAt. Anything else is read whole into memory up to a limit and held with no
 * descriptor. The identity taken at opening is what ChangedSinceOpened compares against once
 * sending is over.
 */
#include "kit/http/upload_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kit::http {
namespace {

std::unexpected<support::Error> OsError(const char* operation, const std::string& path, int code) {
  return support::FailOs(std::string(operation) + " " + path, code);
}

// Whole mebibytes print as MiB, anything else as bytes: 268435456 gives "256 MiB", 1000 gives
// "1000 bytes", and 0 gives "0 bytes".
std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  return bytes % kMiB == 0 && bytes > 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

support::Expected<std::shared_ptr<const UploadFile>> UploadFile::Open(const std::string& path,
                                                                      std::uint64_t unsizedLimit) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return OsError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return OsError("read", path, errno);

  // A regular file that reports size 0 falls through and is read whole, so its size comes from
  // what is actually read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte read proves the file readable; the rest is read as it is sent.
    char probe = 0;
    ssize_t n = 0;
    do {
      // pread at offset 0 leaves the descriptor's position untouched; an interrupted read is
      // retried.
      n = ::pread(fd.Get(), &probe, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return OsError("read", path, errno);
    return std::shared_ptr<const UploadFile>(
        new UploadFile(std::move(fd), static_cast<std::uint64_t>(st.st_size), std::string(), path, IdentityOf(st)));
  }

  // A directory fails here with the platform's "is a directory".
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    // Checked before appending, so content never passes unsizedLimit; exactly unsizedLimit bytes
    // is accepted.
    if (content.size() + static_cast<std::uint64_t>(n) > unsizedLimit) {
      return support::Fail("read " + path + ": exceeds " + SizeText(unsizedLimit) +
                           ", the limit for a file that is not a regular file");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  const std::uint64_t size = content.size();
  return std::shared_ptr<const UploadFile>(
      new UploadFile(support::UniqueFd(), size, std::move(content), path, IdentityOf(st)));
}

ssize_t UploadFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const {
  if (offset >= size_) return 0;
  // Clamped to what remains: with size_ 100, offset 90 and length 64, 10 bytes are read.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (!fd_.Valid()) {
    std::memcpy(buffer, content_.data() + offset, length);
    return static_cast<ssize_t>(length);
  }
  ssize_t n = 0;
  do {
    // A short count or 0 can come back when the file shrank after opening.
    n = ::pread(fd_.Get(), buffer, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

UploadFile::Identity UploadFile::IdentityOf(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Nanoseconds are compared too, so two writes within one second still differ where the filesystem
// records them.
bool UploadFile::Same(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

bool UploadFile::ChangedSinceOpened() const {
  if (!fd_.Valid()) return false;
  struct stat now {};
  // Written in place (through any name), or grown or cut short.
  if (::fstat(fd_.Get(), &now) != 0 || !Same(IdentityOf(now), opened_)) return true;
  // Replaced under its name (as editors save) or removed: the user's definition is no longer
  // what was sent.
  return ::stat(path_.c_str(), &now) != 0 || !Same(IdentityOf(now), opened_);
}

}  // namespace kit::http

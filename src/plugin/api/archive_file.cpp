#include "plugin/api/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/temporaries.hpp"

namespace plugin::api {

bool StoredArchive::RemoveIfUnchanged() const {
  struct stat ours {};
  struct stat there {};
  if (::fstat(file.Get(), &ours) != 0 || ::stat(path.c_str(), &there) != 0) return false;
  if (ours.st_dev != there.st_dev || ours.st_ino != there.st_ino) return false;  // another run's now
  return ::unlink(path.c_str()) == 0;
}

namespace detail {
namespace {

constexpr std::size_t kMaxNameInTemporary = 200;  // the temporary name stays a legal name
// curl hands the body over in pieces of 16 KiB: gathered, they take one write each 256 KiB.
constexpr std::size_t kWriteBytes = 256 * 1024;
// Write-back is started for each 8 MiB written, so the disk works while the network does.
constexpr std::uint64_t kWriteBackBytes = 8 * 1024 * 1024;

}  // namespace

ArchiveFile::ArchiveFile(std::string target) : target_(std::move(target)), destination_(target_) {}

ArchiveFile::~ArchiveFile() {
  file_.Reset();
  if (!committed_ && !temporaryName_.empty()) ::unlinkat(directory_.Get(), temporaryName_.c_str(), 0);
}

support::Status ArchiveFile::Failure(const char* operation, int code) const {
  return support::FailOs(std::string(operation) + " " + target_, code);
}

support::Status ArchiveFile::Open() {
  struct stat link {};
  if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved) != nullptr) destination_ = resolved;
  }
  const auto slash = destination_.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : destination_.substr(0, slash);
  destinationName_ = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  directory_ = support::UniqueFd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.Valid()) return Failure("open", errno);

  const std::string stem = "." + destinationName_.substr(0, kMaxNameInTemporary) + ".tmp-";
  // What a run killed beyond any clean-up (SIGKILL, a crash) left here goes now.
  support::RemoveStaleTemporaries(directory_.Get(), stem);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = support::TemporaryName(stem);
    // Created and watched in one step, so an interrupt never leaves it behind.
    const support::DeferInterrupts deferred;
    support::UniqueFd fd(
        ::openat(directory_.Get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
      if (errno == EEXIST) continue;
      return Failure("open", errno);
    }
    auto watch = support::WatchForInterrupt(directory_.Get(), candidate);
    if (!watch) {
      ::unlinkat(directory_.Get(), candidate.c_str(), 0);
      return Failure("open", watch.error().code);
    }
    // Another run's sweep took it for stale in the instant before the lock: it is that run's now.
    if (!support::HoldTemporary(fd.Get())) continue;
    file_ = std::move(fd);
    buffer_ = std::make_unique<char[]>(kWriteBytes);
    temporaryName_ = std::move(candidate);
    watch_ = std::move(*watch);
    return {};
  }
  return Failure("open", EEXIST);
}

support::Status ArchiveFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kWriteBytes - buffered_);
    std::memcpy(buffer_.get() + buffered_, bytes.data(), take);
    buffered_ += take;
    bytes.remove_prefix(take);
    if (buffered_ == kWriteBytes) {
      if (auto flushed = Flush(); !flushed) return flushed;
    }
  }
  return {};
}

support::Status ArchiveFile::Flush() {
  std::string_view pending(buffer_.get(), buffered_);
  while (!pending.empty()) {
    const ssize_t n = ::write(file_.Get(), pending.data(), pending.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    pending.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  buffered_ = 0;
  if (written_ - writtenBack_ >= kWriteBackBytes) {
    // Only a head start for Commit's fsync, which alone makes the file durable: a file system
    // that cannot do this loses nothing but the head start.
    (void)::sync_file_range(file_.Get(), static_cast<off64_t>(writtenBack_),
                            static_cast<off64_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
    writtenBack_ = written_;
  }
  return {};
}

support::Status ArchiveFile::Commit(const std::function<support::Status(int fd)>& check) {
  if (auto flushed = Flush(); !flushed) return flushed;
  if (check) {
    if (auto checked = check(file_.Get()); !checked) return checked;
  }
  struct stat existing {};
  if (::fstatat(directory_.Get(), destinationName_.c_str(), &existing, 0) == 0 &&
      ::fchmod(file_.Get(), existing.st_mode & 07777) != 0) {
    return Failure("chmod", errno);
  }
  if (::fsync(file_.Get()) != 0) return Failure("sync", errno);
  if (::renameat(directory_.Get(), temporaryName_.c_str(), directory_.Get(), destinationName_.c_str()) != 0) {
    return Failure("rename", errno);
  }
  committed_ = true;
  watch_.Release();  // only now: before the rename an interrupt must still remove it
  // The new name on disk too; a failure here undoes nothing.
  if (const support::UniqueFd directory(::openat(directory_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      directory.Valid()) {
    (void)::fsync(directory.Get());
  }
  return {};
}

support::UniqueFd ArchiveFile::TakeFile() {
  if (!committed_ || ::lseek(file_.Get(), 0, SEEK_SET) != 0) return {};
  return std::move(file_);
}

}  // namespace detail
}  // namespace plugin::api

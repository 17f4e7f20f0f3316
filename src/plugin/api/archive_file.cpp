#include "plugin/api/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace plugin::api::detail {
namespace {

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += kChars[device() % (sizeof kChars - 1)];
  return suffix;
}

}  // namespace

ArchiveFile::ArchiveFile(std::string target) : target_(std::move(target)), destination_(target_) {}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

support::Status ArchiveFile::Failure(const char* operation, int code) const {
  return support::Fail(std::string(operation) + " " + target_ + ": " + support::ErrnoText(code), code);
}

support::Status ArchiveFile::Open() {
  struct stat link {};
  if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved) != nullptr) destination_ = resolved;
  }
  const auto slash = destination_.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : destination_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = directory + "." + name + ".tmp-" + RandomSuffix();
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) return Failure("open", errno);
  }
  return Failure("open", EEXIST);
}

support::Status ArchiveFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

support::Status ArchiveFile::Commit() {
  struct stat existing {};
  if (::stat(destination_.c_str(), &existing) == 0 && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
    return Failure("chmod", errno);
  }
  if (::fsync(fd_) != 0) return Failure("sync", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Failure("close", errno);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return Failure("rename", errno);
  committed_ = true;
  return {};
}

}  // namespace plugin::api::detail

#include "support/files.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "support/io.hpp"
#include "support/temporaries.hpp"
#include "support/unique_fd.hpp"

namespace support {
namespace {

constexpr int kMaxLinkHops = 40;

std::unexpected<Error> OsError(std::string_view op, std::string_view path, int code) {
  return FailOs(std::string(op) + " " + std::string(path), code);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file that is really written; a dangling link names the
// file to create.
Expected<std::string> FinalTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return target;
      return OsError("open", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return target;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
    if (n < 0) return OsError("open", path, errno);
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    // Not cleaned lexically: ".." after a linked directory means that directory's parent.
    target = (!link.empty() && link[0] == '/') ? link : DirectoryOf(target) + "/" + link;
  }
  return OsError("open", path, ELOOP);
}

// The temporary file's path beside `target`, named as every temporary of this program is.
std::string TemporaryPathFor(const std::string& target) {
  const std::string dir = DirectoryOf(target);
  return (dir == "/" ? "" : dir) + "/" + TemporaryName("." + BaseOf(target) + ".tmp-");
}

std::unexpected<Error> NotRegular(std::string_view path) {
  return Fail("open " + std::string(path) + ": not a regular file", ENODEV);
}

bool IsRegularOrDirectory(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

Expected<std::string> ReadAll(int fd, const std::string& path) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Gives the file `owner`, or at least its group, as far as the process is allowed to: only a
// privileged process may give a file away. 0, or the errno of a failure other than that.
int KeepOwner(int fd, const Owner& owner) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_uid == owner.uid && now.st_gid == owner.gid) return 0;
  const auto notAllowed = [](int code) { return code == EPERM || code == EINVAL; };
  if (::fchown(fd, owner.uid, owner.gid) == 0) return 0;
  if (!notAllowed(errno)) return errno;
  if (now.st_gid != owner.gid && ::fchown(fd, static_cast<uid_t>(-1), owner.gid) != 0 && !notAllowed(errno)) {
    return errno;
  }
  return 0;
}

// Refusals that come from the folder or the mount rather than from the file, so that writing
// the file itself may still work.
bool FolderRefusal(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == EBUSY || code == EXDEV;
}

// rename that never replaces (EEXIST), also where the file system has no such rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

struct Replacement {
  Status status;
  bool refusedByFolder = false;  // the temporary file or the rename was refused
};

// Writes `bytes` to a temporary file beside `target` and renames it over `target`. The
// temporary file has no permissions at all until `mode` (when given) is applied, which happens
// before any data goes in; otherwise it is created with `createMode`. Errors name `shown`.
// With `replace` false the temporary file takes the target's name only while nothing has it.
Replacement ReplaceThroughTemporary(const std::string& shown, const std::string& target, std::string_view bytes,
                                    mode_t createMode, std::optional<mode_t> mode, std::optional<Owner> owner,
                                    bool replace = true) {
  std::string temporary;
  UniqueFd fd;
  for (unsigned attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
    temporary = TemporaryPathFor(target);
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0 : createMode));
    if (!fd.Valid() && errno != EEXIST) {
      const int code = errno;
      return {OsError("open", shown, code), FolderRefusal(code)};
    }
  }
  if (!fd.Valid()) return {OsError("open", shown, EEXIST)};

  const auto failWith = [&](std::string_view op, int code) {
    fd.Reset();
    ::unlink(temporary.c_str());
    return Replacement{OsError(op, shown, code)};
  };

  // The owner first: giving a file away may clear its set-user-ID and set-group-ID bits.
  if (owner) {
    if (const int code = KeepOwner(fd.Get(), *owner); code != 0) return failWith("chown", code);
  }
  if (mode && ::fchmod(fd.Get(), *mode) != 0) return failWith("chmod", errno);
  if (const int code = WriteAll(fd.Get(), bytes); code != 0) return failWith("write", code);
  if (::fsync(fd.Get()) != 0) return failWith("sync", errno);
  if (fd.Close() != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return {OsError("close", shown, code)};
  }
  if ((replace ? ::rename(temporary.c_str(), target.c_str()) : RenameNoReplace(temporary, target)) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return {OsError("rename", shown, code), FolderRefusal(code)};
  }
  // Make the rename itself durable; a failure here does not undo the save.
  UniqueFd dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  return {};
}

// A plain write of an existing file: owner, mode and links stay as they are; not atomic.
Status RewriteInPlace(const std::string& shown, const std::string& target, std::string_view bytes) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return OsError("open", shown, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return OsError("open", shown, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(shown);
  if (::ftruncate(fd.Get(), 0) != 0) return OsError("truncate", shown, errno);
  if (const int code = WriteAll(fd.Get(), bytes); code != 0) return OsError("write", shown, code);
  if (::fsync(fd.Get()) != 0) return OsError("sync", shown, errno);
  if (fd.Close() != 0) return OsError("close", shown, errno);
  return {};
}

}  // namespace

Expected<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return OsError("open", path, errno);
  return ReadAll(fd.Get(), path);
}

Expected<std::string> ReadRegularFile(const std::string& path, FileStamp* stamp) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device can
  // have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OsError("open", path, errno);
  if (!IsRegularOrDirectory(st)) return NotRegular(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) return OsError("open", path, errno);
  if (::fstat(fd.Get(), &st) != 0) return OsError("open", path, errno);
  if (!IsRegularOrDirectory(st)) return NotRegular(path);  // replaced in the meantime
  auto bytes = ReadAll(fd.Get(), path);
  if (bytes && stamp != nullptr) {
    if (::fstat(fd.Get(), &st) != 0) return OsError("read", path, errno);
    *stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return bytes;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode) {
  auto resolved = FinalTarget(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& target = *resolved;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return OsError("open", path, errno);
  if (exists && S_ISDIR(st.st_mode)) return OsError("open", path, EISDIR);
  // A FIFO or a device is not replaced by a file, nor written to.
  if (exists && !S_ISREG(st.st_mode)) return NotRegular(path);
  if (!exists) return ReplaceThroughTemporary(path, target, bytes, newFileMode, std::nullopt, std::nullopt).status;

  auto replaced = ReplaceThroughTemporary(path, target, bytes, 0, st.st_mode & 07777, Owner{st.st_uid, st.st_gid});
  if (replaced.status || !replaced.refusedByFolder) return replaced.status;
  return RewriteInPlace(path, target, bytes);
}

Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, const std::string& ownerOf) {
  struct stat like {};
  std::optional<Owner> owner;
  if (::stat(ownerOf.c_str(), &like) == 0) owner = Owner{like.st_uid, like.st_gid};
  return ReplaceThroughTemporary(path, path, bytes, 0, mode, owner).status;
}

Status CreateNewFile(const std::string& path, std::string_view bytes, mode_t mode, const std::string& ownerOf) {
  struct stat like {};
  std::optional<Owner> owner;
  if (::stat(ownerOf.c_str(), &like) == 0) owner = Owner{like.st_uid, like.st_gid};
  return ReplaceThroughTemporary(path, path, bytes, 0, mode, owner, /*replace=*/false).status;
}

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", path, ENOTDIR);
  }
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    const std::string prefix = path.substr(0, at);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    const int code = errno;
    if (code == EEXIST) {
      if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return OsError("mkdir", prefix, ENOTDIR);
    }
    return OsError("mkdir", prefix, code);
  }
  return {};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." elements that cannot be resolved
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

}  // namespace support

#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "support/unique_fd.hpp"

namespace support {
namespace {

constexpr int kMaxLinkHops = 40;

std::unexpected<Error> OsError(std::string_view op, std::string_view path, int code) {
  return Fail(std::string(op) + " " + std::string(path) + ": " + ErrnoText(code), code);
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

// A name for the temporary file that no one else is likely to pick.
std::string TemporaryName(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const auto tick = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long seed = tick ^ (static_cast<unsigned long long>(::getpid()) << 32) ^
                                  (static_cast<unsigned long long>(counter.fetch_add(1)) << 16) ^ attempt;
  std::string suffix;
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long x = seed * 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 8; ++i) {
    suffix.push_back(kAlphabet[x % 36]);
    x /= 36;
  }
  const std::string dir = DirectoryOf(target);
  return (dir == "/" ? "" : dir) + "/." + BaseOf(target) + ".tmp-" + suffix;
}

}  // namespace

Expected<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return OsError("open", path, errno);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newFileMode) {
  auto resolved = FinalTarget(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& target = *resolved;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return OsError("open", path, errno);
  if (exists && S_ISDIR(st.st_mode)) return OsError("open", path, EISDIR);

  // An existing file's mode is applied before any data goes in; until then the temporary
  // file has no permissions at all.
  std::string temporary;
  UniqueFd fd;
  for (unsigned attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
    temporary = TemporaryName(target, attempt);
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0 : newFileMode));
    if (!fd.Valid() && errno != EEXIST) return OsError("open", path, errno);
  }
  if (!fd.Valid()) return OsError("open", path, EEXIST);

  const auto failWith = [&](std::string_view op, int code) {
    fd.Reset();
    ::unlink(temporary.c_str());
    return OsError(op, path, code);
  };

  if (exists && ::fchmod(fd.Get(), st.st_mode & 07777) != 0) return failWith("chmod", errno);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    if (n == 0) return failWith("write", EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) return failWith("sync", errno);
  if (fd.Close() != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return OsError("close", path, code);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return OsError("rename", path, code);
  }
  // Make the rename itself durable; a failure here does not undo the save.
  UniqueFd dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  return {};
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

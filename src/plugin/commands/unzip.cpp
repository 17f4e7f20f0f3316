#include "plugin/commands/unzip.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/commands/new_messages.hpp"
#include "plugin/commands/zip_api.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/unique_fd.hpp"

namespace plugin::commands {
namespace {

using detail::ZipApi;
using plugin::i18n::T;

constexpr std::size_t kMaxFileNameBytes = 150;  // an entry name this long or longer is refused
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kDefaultFileMode = 0644;  // for archives that record no Unix mode
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
constexpr zip_uint32_t kMsDosDirectory = 0x10;
constexpr std::size_t kMaxNameInHiddenName = 200;  // a temporary name stays a legal name
constexpr int kNameAttempts = 100;
constexpr int kSwapAttempts = 20;  // runs that keep replacing the SDK's folder meanwhile

support::Error osError(const std::string& what, int code) {
  return support::Error(what + ": " + support::ErrnoText(code), code);
}

// Owns an open archive; never writes it back.
class Archive {
 public:
  Archive(const ZipApi& api, zip_t* handle) : api_(&api), handle_(handle) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { api_->discard(handle_); }
  zip_t* get() const { return handle_; }

 private:
  const ZipApi* api_;
  zip_t* handle_;
};

// Owns one entry opened for reading.
class EntryReader {
 public:
  EntryReader(const ZipApi& api, zip_file_t* handle) : api_(&api), handle_(handle) {}
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader() { api_->fclose(handle_); }
  zip_file_t* get() const { return handle_; }

 private:
  const ZipApi* api_;
  zip_file_t* handle_;
};

// One entry as it will be written.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;                     // as recorded
  std::vector<std::string> components;  // its place below the target, "." and empty parts dropped
  bool directory = false;
  zip_uint64_t size = 0;
  mode_t mode = kDefaultFileMode;
};

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool looksAbsolute(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  const bool driveLetter =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return driveLetter;
}

// Reads and judges the entry at `index`; an error says why it cannot be unpacked safely.
support::Expected<Entry> describeEntry(const ZipApi& api, zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat{};
  if (api.statIndex(archive, index, 0, &stat) != 0) return support::Fail(api.strerror(archive));
  const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed)
    return support::Fail("archive entry " + std::to_string(index) + " is incomplete");

  Entry entry;
  entry.index = index;
  entry.name = stat.name;
  entry.size = stat.size;
  const std::string quoted = "archive entry \"" + entry.name + "\"";
  if (entry.name.empty()) return support::Fail("archive entry " + std::to_string(index) + " has no name");
  if (looksAbsolute(entry.name)) return support::Fail(quoted + " has an absolute name");
  // A backslash is no separator here, but an archive made elsewhere may mean one: ".." between
  // backslashes climbs out all the same there.
  for (const auto part : split(entry.name, "/\\")) {
    if (part == "..") return support::Fail(quoted + " leaves the target directory");
  }
  for (const auto part : split(entry.name, "/")) {
    if (!part.empty() && part != ".") entry.components.emplace_back(part);
  }

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (api.fileGetExternalAttributes(archive, index, 0, &system, &attributes) != 0) {
    return support::Fail(api.strerror(archive));
  }
  entry.directory = entry.name.ends_with('/');
  if (system == ZIP_OPSYS_UNIX) {
    const auto unixMode = static_cast<mode_t>(attributes >> 16);
    const mode_t type = unixMode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      return support::Fail(quoted + " is neither a regular file nor a directory");
    }
    if (type == S_IFDIR) entry.directory = true;
    if (type != 0 || (unixMode & 07777) != 0) entry.mode = unixMode & 0777;
  } else if ((attributes & kMsDosDirectory) != 0) {
    entry.directory = true;
  }

  if (stat.encryption_method != ZIP_EM_NONE) return support::Fail(quoted + " is encrypted");
  if (!entry.directory) {
    if (api.compressionMethodSupported(stat.comp_method, 0) == 0) {
      return support::Fail(quoted + " uses an unsupported compression method");
    }
    if (entry.name.size() >= kMaxFileNameBytes)
      return support::Fail(T("{{.FILE}} name is too long", {{"FILE", entry.name}}));
    if (entry.components.empty()) return support::Fail(quoted + " names no file");
  }
  return entry;
}

// Every entry of the archive, judged as a whole: one unsafe entry, one outside the SDK's folder
// (the service builds the SDK in a folder of that name; the user's other files lie beside it) or
// two that clash (the same path twice, or a file where another entry needs a directory) fail it
// before anything is written.
support::Expected<std::vector<Entry>> planEntries(const ZipApi& api, zip_t* archive, const std::string& sdkName) {
  const zip_int64_t count = api.getNumEntries(archive, 0);
  if (count < 0) return support::Fail(api.strerror(archive));
  std::vector<Entry> entries;
  std::map<std::string, bool> seen;  // path below the target -> is a directory
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    auto entry = describeEntry(api, archive, index);
    if (!entry) return std::unexpected(entry.error());
    const auto& components = entry->components;
    if (components.empty() || components.front() != sdkName || (components.size() == 1 && !entry->directory)) {
      return support::Fail("archive entry \"" + entry->name + "\" lies outside the SDK's folder");
    }
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
      path += (i == 0 ? "" : "/") + components[i];
      const bool isDirectory = i + 1 < components.size() || entry->directory;
      const auto [at, inserted] = seen.emplace(path, isDirectory);
      if (!inserted && (!at->second || !isDirectory)) {
        return support::Fail("archive entries clash at \"" + path + "\"");
      }
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The archive's declared size must fit in the free space of the target's file system, so that a
// full disk is found before anything is written rather than half-way.
support::Status checkFreeSpace(int target, const std::vector<Entry>& entries) {
  zip_uint64_t total = 0;
  for (const Entry& entry : entries) {
    if (entry.directory) continue;
    total = entry.size > std::numeric_limits<zip_uint64_t>::max() - total ? std::numeric_limits<zip_uint64_t>::max()
                                                                           : total + entry.size;
  }
  struct statvfs space {};
  if (::fstatvfs(target, &space) != 0) return std::unexpected(osError("statvfs", errno));
  const unsigned long block = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
  if (block != 0 && total / block + (total % block != 0 ? 1 : 0) > space.f_bavail) {
    return support::Fail("the archive holds " + std::to_string(total) + " bytes, more than the target's free space");
  }
  return {};
}

// Opens (creating when missing) the directories components[1] to components[last - 1] below the
// SDK's folder open as `base`, in turn, never through a symbolic link. components[0] is the SDK's
// folder itself.
support::Expected<support::UniqueFd> openDirectories(int base, const std::vector<std::string>& components,
                                                     std::size_t last) {
  support::UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return std::unexpected(osError("dup", errno));
  for (std::size_t i = 1; i < last; ++i) {
    const std::string& name = components[i];
    if (::mkdirat(current.Get(), name.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      return std::unexpected(osError("mkdir " + name, errno));
    }
    support::UniqueFd next(::openat(current.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return std::unexpected(osError("open " + name, errno));
    current = std::move(next);
  }
  return current;
}

support::Status writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("write " + name, errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Streams one file entry into the SDK's folder open as `folder` through a fixed buffer. libzip
// checks the CRC once the entry has been read to its end.
support::Status writeFile(const ZipApi& api, zip_t* archive, int folder, const Entry& entry) {
  auto parent = openDirectories(folder, entry.components, entry.components.size() - 1);
  if (!parent) return std::unexpected(parent.error());
  zip_file_t* opened = api.fopenIndex(archive, entry.index, 0);
  if (opened == nullptr) return support::Fail(api.strerror(archive));
  const EntryReader reader(api, opened);

  const std::string& leaf = entry.components.back();
  // O_NOFOLLOW: a symbolic link standing where the file goes is an error, never followed.
  support::UniqueFd out(
      ::openat(parent->Get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, entry.mode));
  if (!out.Valid()) return std::unexpected(osError("open " + entry.name, errno));

  auto buffer = std::make_unique<std::array<char, kCopyBufferBytes>>();
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = api.fread(reader.get(), buffer->data(), buffer->size());
    if (got < 0) return support::Fail(api.fileStrerror(reader.get()));
    if (got == 0) break;
    total += static_cast<zip_uint64_t>(got);
    if (total > entry.size) return support::Fail("archive entry \"" + entry.name + "\" is longer than recorded");
    if (auto written = writeAll(out.Get(), buffer->data(), static_cast<std::size_t>(got), entry.name); !written) {
      return written;
    }
  }
  if (total != entry.size) return support::Fail("archive entry \"" + entry.name + "\" is shorter than recorded");
  if (out.Close() != 0) return std::unexpected(osError("close " + entry.name, errno));
  return {};
}

// A name beside the SDK's folder that no one else is likely to pick, hidden from listings.
std::string hiddenName(const std::string& sdkName, std::string_view kind) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = "." + sdkName.substr(0, kMaxNameInHiddenName) + std::string(kind);
  for (int i = 0; i < 10; ++i) name += kChars[device() % (sizeof kChars - 1)];
  return name;
}

// The new folder the entries are written into, beside the SDK's folder (so on the same file
// system, and the swap is a rename); watched for interrupts from its creation, and removed with
// everything in it unless it was put in place.
class StagingFolder {
 public:
  explicit StagingFolder(int directoryFd) : directoryFd_(directoryFd) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    folder_.Reset();
    if (!name_.empty() && !placed_) (void)support::RemoveTreeAt(directoryFd_, name_);
  }

  support::Status Create(const std::string& sdkName) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string candidate = hiddenName(sdkName, ".unzip-");
      const support::DeferInterrupts deferred;  // created and watched in one step
      if (::mkdirat(directoryFd_, candidate.c_str(), kDirectoryMode) != 0) {
        if (errno == EEXIST) continue;
        return std::unexpected(osError("mkdir " + candidate, errno));
      }
      auto watch = support::WatchForInterrupt(directoryFd_, candidate);
      if (!watch) {
        ::unlinkat(directoryFd_, candidate.c_str(), AT_REMOVEDIR);
        return std::unexpected(watch.error());
      }
      name_ = std::move(candidate);
      watch_ = std::move(*watch);
      folder_ = support::UniqueFd(
          ::openat(directoryFd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder_.Valid()) return std::unexpected(osError("open " + name_, errno));
      return {};
    }
    return std::unexpected(osError("mkdir " + sdkName, EEXIST));
  }

  int Fd() const { return folder_.Get(); }

  support::Status PutInPlace(const std::string& sdkName) {
    folder_.Reset();
    auto swapped = detail::SwapIntoPlace(directoryFd_, name_, sdkName, watch_, detail::SwapMethod::Exchange);
    if (!swapped && (swapped.error().code == EINVAL || swapped.error().code == ENOSYS)) {
      // This file system has no atomic exchange (some network file systems).
      swapped = detail::SwapIntoPlace(directoryFd_, name_, sdkName, watch_, detail::SwapMethod::MoveAside);
    }
    placed_ = swapped.has_value();
    return swapped;
  }

 private:
  int directoryFd_;
  std::string name_;
  support::UniqueFd folder_;
  support::CleanupWatch watch_;
  bool placed_ = false;
};

// Opens the archive through a duplicate of `fd`, which libzip owns from then on.
support::Expected<std::unique_ptr<Archive>> openArchive(const ZipApi& zip, int fd) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return std::unexpected(osError("open archive", errno));
  int openError = 0;
  zip_t* handle = zip.fdopen(duplicate, ZIP_CHECKCONS, &openError);
  if (handle == nullptr) {
    // libzip leaves the descriptor alone on failure, as documented; close it only if it is.
    if (::fcntl(duplicate, F_GETFD) != -1) ::close(duplicate);
    zip_error_t error;
    zip.errorInitWithCode(&error, openError);
    std::string text = std::string("open archive: ") + zip.errorStrerror(&error);
    zip.errorFini(&error);
    return support::Fail(std::move(text));
  }
  return std::make_unique<Archive>(zip, handle);
}

support::Status moveAsideAndIn(int directoryFd, const std::string& staged, const std::string& name,
                               support::CleanupWatch& watch) {
  std::string aside;
  {
    // Between the two renames the SDK is under neither name: no interrupt may land there.
    const support::DeferInterrupts deferred;
    for (int attempt = 0; attempt < kNameAttempts && aside.empty(); ++attempt) {
      std::string candidate = hiddenName(name, ".old-");
      struct stat taken {};
      if (::fstatat(directoryFd, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(directoryFd, name.c_str(), directoryFd, candidate.c_str()) == 0) {
        aside = std::move(candidate);
      } else if (errno == ENOENT) {
        break;  // no previous SDK
      } else {
        return std::unexpected(osError("rename " + name, errno));
      }
    }
    if (::renameat(directoryFd, staged.c_str(), directoryFd, name.c_str()) != 0) {
      const int code = errno;
      if (!aside.empty()) ::renameat(directoryFd, aside.c_str(), directoryFd, name.c_str());
      return std::unexpected(osError("rename " + staged, code));
    }
    watch.Release();
    if (!aside.empty()) {
      if (auto asideWatch = support::WatchForInterrupt(directoryFd, aside)) watch = std::move(*asideWatch);
    }
  }
  if (!aside.empty()) (void)support::RemoveTreeAt(directoryFd, aside);
  watch.Release();
  return {};
}

}  // namespace

namespace detail {

support::Status SwapIntoPlace(int directoryFd, const std::string& staged, const std::string& name,
                              support::CleanupWatch& watch, SwapMethod method) {
  if (method == SwapMethod::MoveAside) return moveAsideAndIn(directoryFd, staged, name, watch);
  const char* from = staged.c_str();
  const char* to = name.c_str();
  for (int attempt = 0; attempt < kSwapAttempts; ++attempt) {
    {
      const support::DeferInterrupts deferred;
      if (::renameat2(directoryFd, from, directoryFd, to, RENAME_NOREPLACE) == 0) {
        watch.Release();  // there was no previous SDK: nothing is left under the temporary name
        return {};
      }
      if (errno != EEXIST) return std::unexpected(osError("rename " + staged, errno));
      if (::renameat2(directoryFd, from, directoryFd, to, RENAME_EXCHANGE) != 0) {
        // The previous SDK went away in between (another run moved it): try again.
        if (errno == ENOENT) continue;
        return std::unexpected(osError("rename " + staged, errno));
      }
    }
    // `staged` names the previous SDK now, still watched: an interrupt finishes removing it. What
    // cannot be removed of it stays there; the new SDK is in place all the same.
    (void)support::RemoveTreeAt(directoryFd, staged);
    watch.Release();
    return {};
  }
  return std::unexpected(osError("rename " + staged, EBUSY));
}

}  // namespace detail

support::Status checkSDKNameForUnzip(std::string_view sdkName) {
  if (!sdkName.empty() && sdkName != "." && sdkName != ".." && sdkName.find_first_of("/\\") == std::string_view::npos) {
    return {};
  }
  return support::Fail(translateNew(
      "The SDK name '{{.Name}}' cannot be used to unzip the SDK.\nUse a name that is not empty, '.' or '..' and "
      "holds no '/' or '\\'.",
      {{"Name", kit::terminal::ColorizeBold(sdkName, 34)}}));
}

support::Status unzip(int archiveFd, const std::string& targetDirectory, const std::string& sdkName) {
  if (auto name = checkSDKNameForUnzip(sdkName); !name) return name;
  const auto api = detail::LoadZip();
  if (!api) return std::unexpected(api.error());
  const ZipApi& zip = **api;

  const auto archive = openArchive(zip, archiveFd);
  if (!archive) return std::unexpected(archive.error());
  auto entries = planEntries(zip, (*archive)->get(), sdkName);
  if (!entries) return std::unexpected(entries.error());

  support::UniqueFd target(::open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.Valid()) return std::unexpected(osError("open " + targetDirectory, errno));
  if (auto room = checkFreeSpace(target.Get(), *entries); !room) return room;

  StagingFolder staging(target.Get());
  if (auto created = staging.Create(sdkName); !created) return created;
  for (const Entry& entry : *entries) {
    if (entry.directory) {
      auto made = openDirectories(staging.Fd(), entry.components, entry.components.size());
      if (!made) return std::unexpected(made.error());
      continue;
    }
    if (auto written = writeFile(zip, (*archive)->get(), staging.Fd(), entry); !written) return written;
  }
  return staging.PutInPlace(sdkName);
}

support::Status unzip(const std::string& archivePath, const std::string& targetDirectory, const std::string& sdkName) {
  const support::UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.Valid()) return std::unexpected(osError("open " + archivePath, errno));
  return unzip(archive.Get(), targetDirectory, sdkName);
}

}  // namespace plugin::commands

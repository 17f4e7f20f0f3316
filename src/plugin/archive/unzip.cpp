#include "plugin/archive/unzip.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/archive/unzip_extract.hpp"
#include "plugin/archive/zip_api.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/pieces.hpp"
#include "support/remove_tree.hpp"
#include "support/temporaries.hpp"
#include "support/unique_fd.hpp"

namespace plugin::archive {
namespace {

using detail::Archive;
using detail::Entry;
using detail::ZipApi;
using plugin::i18n::T;

constexpr std::size_t kMaxFileNameBytes = 150;  // an entry name this long or longer is refused
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kDefaultFileMode = 0644;  // for archives that record no Unix mode
constexpr zip_uint32_t kMsDosDirectory = 0x10;
constexpr std::size_t kMaxNameInHiddenName = 200;  // a temporary name stays a legal name
constexpr int kNameAttempts = 100;
constexpr int kSwapAttempts = 20;  // runs that keep replacing the SDK's folder meanwhile

bool looksAbsolute(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  const bool driveLetter =
      name.size() >= 2 && name[1] == ':' && support::IsAsciiLetter(name[0]);
  return driveLetter;
}

// Reads and judges the entry at `index`; an error says why it cannot be unpacked safely.
support::Expected<Entry> describeEntry(const ZipApi& api, zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat{};
  if (api.statIndex(archive, index, 0, &stat) != 0) return support::Fail(api.strerror(archive));
  const zip_uint64_t needed =
      ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
      ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed)
    return support::Fail("archive entry " + std::to_string(index) + " is incomplete");

  Entry entry;
  entry.mode = kDefaultFileMode;
  entry.index = index;
  entry.name = stat.name;
  entry.size = stat.size;
  entry.compressedSize = stat.comp_size;
  entry.crc = stat.crc;
  entry.method = stat.comp_method;
  const std::string quoted = "archive entry \"" + entry.name + "\"";
  if (entry.name.empty()) return support::Fail("archive entry " + std::to_string(index) + " has no name");
  if (looksAbsolute(entry.name)) return support::Fail(quoted + " has an absolute name");
  // A backslash is no separator here, but an archive made elsewhere may mean one: ".." between
  // backslashes climbs out all the same there.
  for (const auto part : support::Split(entry.name, "/\\")) {
    if (part == "..") return support::Fail(quoted + " leaves the target directory");
  }
  for (const auto part : support::Split(entry.name, "/")) {
    if (part.empty() || part == ".") continue;
    if (!entry.path.empty()) entry.path += '/';
    entry.path += part;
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
    if (entry.path.empty()) return support::Fail(quoted + " names no file");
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
  // Reserved, so the paths stay where they are and `seen` can point into them.
  entries.reserve(static_cast<std::size_t>(count));
  std::map<std::string_view, bool> seen;  // path below the target -> is a directory
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    auto described = describeEntry(api, archive, index);
    if (!described) return std::unexpected(described.error());
    const Entry& entry = entries.emplace_back(std::move(*described));
    const std::string_view path = entry.path;
    const std::size_t firstSlash = path.find('/');
    if (path.substr(0, firstSlash) != sdkName || (firstSlash == std::string_view::npos && !entry.directory)) {
      return support::Fail("archive entry \"" + entry.name + "\" lies outside the SDK's folder");
    }
    for (std::size_t end = firstSlash;; end = path.find('/', end + 1)) {
      const bool whole = end == std::string_view::npos;
      const std::string_view prefix = path.substr(0, end);
      const bool isDirectory = !whole || entry.directory;
      const auto [at, inserted] = seen.emplace(prefix, isDirectory);
      if (!inserted && (!at->second || !isDirectory)) {
        return support::Fail("archive entries clash at \"" + std::string(prefix) + "\"");
      }
      if (whole) break;
    }
  }
  // Folders alone would only empty the SDK's folder: such an archive is as broken as any other.
  if (std::none_of(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.directory; })) {
    return support::Fail("the archive holds no file");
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
  if (::fstatvfs(target, &space) != 0) return support::FailOs("statvfs", errno);
  const unsigned long block = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
  if (block != 0 && total / block + (total % block != 0 ? 1 : 0) > space.f_bavail) {
    return support::Fail("the archive holds " + std::to_string(total) + " bytes, more than the target's free space");
  }
  return {};
}

// The start of a name beside the SDK's folder that no one else is likely to pick, hidden from
// listings; support::TemporaryName completes it.
std::string hiddenStem(const std::string& sdkName, std::string_view kind) {
  return "." + sdkName.substr(0, kMaxNameInHiddenName) + std::string(kind);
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
    const std::string stem = hiddenStem(sdkName, ".unzip-");
    // What a run killed beyond any clean-up (SIGKILL, a crash) left here goes now.
    support::RemoveStaleTemporaries(directoryFd_, stem);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string candidate = support::TemporaryName(stem);
      const support::DeferInterrupts deferred;  // created and watched in one step
      if (::mkdirat(directoryFd_, candidate.c_str(), kDirectoryMode) != 0) {
        if (errno == EEXIST) continue;
        return support::FailOs("mkdir " + candidate, errno);
      }
      auto watch = support::WatchForInterrupt(directoryFd_, candidate);
      if (!watch) {
        ::unlinkat(directoryFd_, candidate.c_str(), AT_REMOVEDIR);
        return std::unexpected(watch.error());
      }
      support::UniqueFd folder(
          ::openat(directoryFd_, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const int openError = folder.Valid() ? 0 : errno;
      // Gone or held already: another run's sweep took it for stale in the instant before the lock.
      if (openError == ENOENT || (folder.Valid() && !support::HoldTemporary(folder.Get()))) continue;
      name_ = std::move(candidate);
      watch_ = std::move(*watch);
      if (openError != 0) return support::FailOs("open " + name_, openError);
      folder_ = std::move(folder);
      return {};
    }
    return support::FailOs("mkdir " + sdkName, EEXIST);
  }

  int Fd() const { return folder_.Get(); }

  // The folder stays open, and so held (support::HoldTemporary), until it has its final name.
  support::Status PutInPlace(const std::string& sdkName, std::optional<support::Error>* leftover) {
    auto swapped =
        detail::SwapIntoPlace(directoryFd_, name_, sdkName, watch_, detail::SwapMethod::Exchange, leftover);
    if (!swapped && (swapped.error().code == EINVAL || swapped.error().code == ENOSYS)) {
      // This file system has no atomic exchange (some network file systems).
      swapped =
          detail::SwapIntoPlace(directoryFd_, name_, sdkName, watch_, detail::SwapMethod::MoveAside, leftover);
    }
    placed_ = swapped.has_value();
    folder_.Reset();
    // The new name on disk too; a failure here undoes nothing.
    if (placed_) (void)::fsync(directoryFd_);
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
  if (duplicate < 0) return support::FailOs("open archive", errno);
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

// What the removal of the previous SDK left, for the caller that asked.
void keepLeftover(support::Status removed, std::optional<support::Error>* leftover) {
  if (!removed && leftover != nullptr) *leftover = std::move(removed.error());
}

support::Status moveAsideAndIn(int directoryFd, const std::string& staged, const std::string& name,
                               support::CleanupWatch& watch, std::optional<support::Error>* leftover) {
  std::string aside;
  {
    // Between the two renames the SDK is under neither name: no interrupt may land there.
    const support::DeferInterrupts deferred;
    for (int attempt = 0; attempt < kNameAttempts && aside.empty(); ++attempt) {
      std::string candidate = support::TemporaryName(hiddenStem(name, ".old-"));
      struct stat taken {};
      if (::fstatat(directoryFd, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(directoryFd, name.c_str(), directoryFd, candidate.c_str()) == 0) {
        aside = std::move(candidate);
      } else if (errno == ENOENT) {
        break;  // no previous SDK
      } else {
        return support::FailOs("rename " + name, errno);
      }
    }
    if (::renameat(directoryFd, staged.c_str(), directoryFd, name.c_str()) != 0) {
      const int code = errno;
      if (!aside.empty()) ::renameat(directoryFd, aside.c_str(), directoryFd, name.c_str());
      return support::FailOs("rename " + staged, code);
    }
    watch.Release();
    if (!aside.empty()) {
      if (auto asideWatch = support::WatchForInterrupt(directoryFd, aside)) watch = std::move(*asideWatch);
    }
  }
  if (!aside.empty()) keepLeftover(support::RemoveTreeAt(directoryFd, aside), leftover);
  watch.Release();
  return {};
}

}  // namespace

namespace detail {

support::Status SwapIntoPlace(int directoryFd, const std::string& staged, const std::string& name,
                              support::CleanupWatch& watch, SwapMethod method,
                              std::optional<support::Error>* leftover) {
  if (method == SwapMethod::MoveAside) return moveAsideAndIn(directoryFd, staged, name, watch, leftover);
  const char* from = staged.c_str();
  const char* to = name.c_str();
  for (int attempt = 0; attempt < kSwapAttempts; ++attempt) {
    {
      const support::DeferInterrupts deferred;
      if (::renameat2(directoryFd, from, directoryFd, to, RENAME_NOREPLACE) == 0) {
        watch.Release();  // there was no previous SDK: nothing is left under the temporary name
        return {};
      }
      if (errno != EEXIST) return support::FailOs("rename " + staged, errno);
      if (::renameat2(directoryFd, from, directoryFd, to, RENAME_EXCHANGE) != 0) {
        // The previous SDK went away in between (another run moved it): try again.
        if (errno == ENOENT) continue;
        return support::FailOs("rename " + staged, errno);
      }
    }
    // `staged` names the previous SDK now, still watched: an interrupt finishes removing it. What
    // cannot be removed of it (another file system mounted inside it, say) stays there; the new
    // SDK is in place all the same.
    keepLeftover(support::RemoveTreeAt(directoryFd, staged), leftover);
    watch.Release();
    return {};
  }
  return support::FailOs("rename " + staged, EBUSY);
}

}  // namespace detail

support::Expected<SdkName> SdkName::Check(std::string_view name) {
  if (!name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos) {
    return SdkName(std::string(name));
  }
  return support::Fail(plugin::i18n::TOrEnglish(
      "The SDK name '{{.Name}}' cannot be used to unzip the SDK.\nUse a name that is not empty, '.' or '..' and "
      "holds no '/' or '\\'.",
      {{"Name", kit::terminal::ColorizeBold(name, kit::terminal::kBlue)}}));
}

support::Status unzip(int archiveFd, const std::string& targetDirectory, const SdkName& checkedName,
                      std::optional<support::Error>* leftover) {
  const std::string& sdkName = checkedName.str();
  const auto api = detail::LoadZip();
  if (!api) return std::unexpected(api.error());
  const ZipApi& zip = **api;

  const auto archive = openArchive(zip, archiveFd);
  if (!archive) return std::unexpected(archive.error());
  auto entries = planEntries(zip, (*archive)->get(), sdkName);
  if (!entries) return std::unexpected(entries.error());
  // The planning's scratch memory goes back before the writing takes its own.
  ::malloc_trim(0);

  support::UniqueFd target(::open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.Valid()) return support::FailOs("open " + targetDirectory, errno);
  if (auto room = checkFreeSpace(target.Get(), *entries); !room) return room;

  StagingFolder staging(target.Get());
  if (auto created = staging.Create(sdkName); !created) return created;
  if (auto written = detail::WriteEntries(zip, (*archive)->get(), staging.Fd(), *entries); !written) return written;
  return staging.PutInPlace(sdkName, leftover);
}

support::Status unzip(const std::string& archivePath, const std::string& targetDirectory, const SdkName& sdkName,
                      std::optional<support::Error>* leftover) {
  const support::UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.Valid()) return support::FailOs("open " + archivePath, errno);
  return unzip(archive.Get(), targetDirectory, sdkName, leftover);
}

}  // namespace plugin::archive

#include "plugin/commands/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/commands/new_messages.hpp"
#include "plugin/commands/zip_api.hpp"
#include "plugin/i18n/i18n.hpp"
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

// Every entry of the archive, judged as a whole: one unsafe entry or two that clash (the same
// path twice, or a file where another entry needs a directory) fail it before anything is written,
// and so does an entry at `archiveName`, which would overwrite the archive while it is read.
support::Expected<std::vector<Entry>> planEntries(const ZipApi& api, zip_t* archive, const std::string& archiveName) {
  const zip_int64_t count = api.getNumEntries(archive, 0);
  if (count < 0) return support::Fail(api.strerror(archive));
  std::vector<Entry> entries;
  std::map<std::string, bool> seen;  // path below the target -> is a directory
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    auto entry = describeEntry(api, archive, index);
    if (!entry) return std::unexpected(entry.error());
    std::string path;
    for (std::size_t i = 0; i < entry->components.size(); ++i) {
      path += (i == 0 ? "" : "/") + entry->components[i];
      const bool isDirectory = i + 1 < entry->components.size() || entry->directory;
      if (path == archiveName) return support::Fail("archive entry \"" + entry->name + "\" would replace the archive");
      const auto [at, inserted] = seen.emplace(path, isDirectory);
      if (!inserted && (!at->second || !isDirectory)) {
        return support::Fail("archive entries clash at \"" + path + "\"");
      }
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Opens (creating when missing) each directory of `components` below `base` in turn, never
// through a symbolic link.
support::Expected<support::UniqueFd> openDirectories(int base, const std::vector<std::string>& components,
                                                     std::size_t count) {
  support::UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return std::unexpected(osError("dup", errno));
  for (std::size_t i = 0; i < count; ++i) {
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

// Streams one file entry into place through a fixed buffer.
support::Status writeFile(const ZipApi& api, zip_t* archive, int target, const Entry& entry) {
  auto parent = openDirectories(target, entry.components, entry.components.size() - 1);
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

// Removes what stands at `path`: a directory with everything below it, anything else (a
// symbolic link included) by itself.
support::Status removeClearPath(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(osError("lstat " + path, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(osError("remove " + path, errno));
    return {};
  }
  std::error_code error;
  std::filesystem::remove_all(path, error);  // links below it are removed, never followed
  if (error) return support::Fail("remove " + path + ": " + error.message(), error.value());
  return {};
}

}  // namespace

support::Status checkSDKNameForUnzip(std::string_view sdkName) {
  if (!sdkName.empty() && sdkName != "." && sdkName != ".." && sdkName.find_first_of("/\\") == std::string_view::npos) {
    return {};
  }
  return support::Fail(translateNew(
      "The SDK name '{{.Name}}' cannot be used to unzip the SDK.\nUse a name that is not empty, '.' or '..' and "
      "holds no '/' or '\\'.",
      {{"Name", kit::terminal::ColorizeBold(sdkName, 34)}}));
}

support::Status unzip(const std::string& archivePath, const std::string& targetDirectory, const std::string& sdkName) {
  if (auto name = checkSDKNameForUnzip(sdkName); !name) return name;
  const auto api = detail::LoadZip();
  if (!api) return std::unexpected(api.error());
  const ZipApi& zip = **api;

  int openError = 0;
  zip_t* handle = zip.open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &openError);
  if (handle == nullptr) {
    zip_error_t error;
    zip.errorInitWithCode(&error, openError);
    std::string text = "open " + archivePath + ": " + zip.errorStrerror(&error);
    zip.errorFini(&error);
    return support::Fail(std::move(text));
  }
  const Archive archive(zip, handle);
  auto entries = planEntries(zip, archive.get(), sdkName + ".zip");
  if (!entries) return std::unexpected(entries.error());

  support::UniqueFd target(::open(targetDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.Valid()) return std::unexpected(osError("open " + targetDirectory, errno));
  if (auto cleared = removeClearPath(targetDirectory + "/" + sdkName); !cleared) return cleared;

  for (const Entry& entry : *entries) {
    if (entry.directory) {
      auto made = openDirectories(target.Get(), entry.components, entry.components.size());
      if (!made) return std::unexpected(made.error());
      continue;
    }
    if (auto written = writeFile(zip, archive.get(), target.Get(), entry); !written) return written;
  }
  return {};
}

}  // namespace plugin::commands

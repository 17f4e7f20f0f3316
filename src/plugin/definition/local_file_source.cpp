#include "plugin/definition/local_file_source.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <utility>

#include "kit/http/http.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {
namespace {

using i18n::TOrEnglish;

// How many links one path may pass through: the kernel's own bound (MAXSYMLINKS).
constexpr int kLocalLinkLimit = 40;
// openat2 asks for a retry when a rename elsewhere raced its check of a "..".
constexpr int kLocalBeneathRetries = 3;

std::unexpected<support::Error> LocalRefusal(std::string reason, int code = 0) {
  return support::Fail(std::move(reason), code);
}

std::string LocalHiddenReason() { return TOrEnglish("it goes through a hidden file or folder", {}); }

std::string LocalOutsideReason() {
  return TOrEnglish("it lies outside the definition's folder and the working directory", {});
}

std::vector<std::string_view> LocalPathNames(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = path.find('/', start);
    names.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return names;
    start = at + 1;
  }
}

bool IsHiddenLocalName(std::string_view name) { return name.size() > 1 && name.front() == '.' && name != ".."; }

// A hidden name that a split definition's files may have (".well-known_openid-configuration_.json"):
// a JSON or YAML document by its name.
bool IsHiddenDocumentName(std::string_view name) {
  for (const std::string_view extension : {".json", ".yaml", ".yml"}) {
    if (name.size() > extension.size() && name.ends_with(extension)) return true;
  }
  return false;
}

// Whether a "/"-separated path goes through a name that may not be read: a hidden folder, or a
// hidden file that is no document.
bool PassesHiddenLocalName(std::string_view path) {
  const auto names = LocalPathNames(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (IsHiddenLocalName(names[i]) && !(i + 1 == names.size() && IsHiddenDocumentName(names[i]))) return true;
  }
  return false;
}

bool HasDotDotStep(std::string_view path) {
  for (const auto name : LocalPathNames(path)) {
    if (name == "..") return true;
  }
  return false;
}

// The path without empty and "." steps and, with `dropDotDot`, without "a/.." pairs (a
// lexical reading, which a link named "a" would contradict). A relative path keeps its leading
// ".." steps and loses its "./"; nothing left is ".".
std::string CleanLocalPath(std::string_view path, bool dropDotDot) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (const auto name : LocalPathNames(path)) {
    if (name.empty() || name == ".") continue;
    if (name == ".." && dropDotDot) {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    kept.push_back(name);
  }
  std::string clean = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) clean += '/';
    clean += kept[i];
  }
  return clean.empty() ? "." : clean;
}

std::string LocalPathFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LocalPathLeaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string RealLocalPath(const std::string& path, int* error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *error = errno;
    return {};
  }
  return buffer;
}

// The rest of `path` below `tree` (real paths), or nothing when it is not inside.
std::optional<std::string_view> LocalPathBelow(std::string_view path, std::string_view tree) {
  if (tree == "/") return path.substr(1);
  if (path == tree) return std::string_view();
  if (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/') {
    return path.substr(tree.size() + 1);
  }
  return std::nullopt;
}

// The nearest folder that holds both real paths.
std::string CommonLocalFolder(std::string_view a, std::string_view b) {
  const auto left = LocalPathNames(a.substr(1));
  const auto right = LocalPathNames(b.substr(1));
  std::string common;
  for (std::size_t i = 0; i < left.size() && i < right.size() && left[i] == right[i]; ++i) {
    common += '/';
    common += left[i];
  }
  return common.empty() ? "/" : common;
}

// The name of a file whose path, as the references led to it, is `written` and whose real path
// is `real`. Its references resolve against the folder it was reached in, as the file system
// resolves it: the cleaned path serves unless a link before a ".." makes it name another folder.
DocumentName LocalDocumentName(const std::string& written, const std::string& real) {
  std::string path = CleanLocalPath(written, true);
  if (HasDotDotStep(written)) {
    int error = 0;
    const std::string folder = RealLocalPath(LocalPathFolder(written), &error);
    if (folder.empty()) {
      path = real;
    } else if (RealLocalPath(LocalPathFolder(path), &error) != folder) {
      path = (folder == "/" ? "" : folder) + "/" + LocalPathLeaf(written);
    }
  }
  return DocumentName{real, path, path};
}

// Whether the path names a regular file (a reference's candidate document name).
bool NamesRegularLocalFile(const std::string& folder, std::string_view part) {
  const std::string decoded = kit::http::PercentDecode(part);
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return false;
  const std::string path = decoded.starts_with('/') ? decoded : folder + "/" + decoded;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where a path reference's document name ends. A split definition's file names may hold "#"
// ("paths/#Action=X.json"): the whole reference when it names a regular file, else the longest
// part before a "#" that does, else its first "#".
std::size_t LocalNameEnd(const std::string& folder, std::string_view reference) {
  const std::size_t first = reference.find('#');
  if (first == std::string_view::npos) return reference.size();
  if (NamesRegularLocalFile(folder, reference)) return reference.size();
  for (std::size_t at = reference.rfind('#'); at > first; at = reference.rfind('#', at - 1)) {
    if (NamesRegularLocalFile(folder, reference.substr(0, at))) return at;
  }
  return first;
}

// Why a file could not be opened beneath its tree.
struct LocalOpenFailure {
  enum class Kind { System, Outside, Hidden, NotRegular };
  Kind kind = Kind::System;
  int code = 0;  // errno, for Kind::System
};

using LocalOpened = std::expected<support::UniqueFd, LocalOpenFailure>;

std::unexpected<LocalOpenFailure> LocalOpenRefused(LocalOpenFailure::Kind kind, int code = 0) {
  return std::unexpected(LocalOpenFailure{kind, code});
}

// The file `below` names beneath the folder `tree`, resolved one name at a time, for kernels
// without openat2: each name is opened without following it, a link's text is read and walked in
// its place, ".." goes back up the folders walked and never above the tree. An absolute link is
// refused, as openat2 refuses it beneath a folder. Where the file really lies decides whether it
// is hidden, as for a path that realpath resolved.
LocalOpened WalkBeneathLocalTree(int tree, std::string_view below) {
  std::vector<support::UniqueFd> folders;  // walked into, below the tree
  std::vector<std::string> folderNames;
  std::deque<std::string> pending;
  for (const auto name : LocalPathNames(below)) pending.emplace_back(name);
  int links = 0;
  const auto current = [&] { return folders.empty() ? tree : folders.back().Get(); };
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (folders.empty()) return LocalOpenRefused(LocalOpenFailure::Kind::Outside);
      folders.pop_back();
      folderNames.pop_back();
      continue;
    }
    support::UniqueFd entry(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.Valid()) return LocalOpenRefused(LocalOpenFailure::Kind::System, errno);
    struct stat info {};
    if (::fstat(entry.Get(), &info) != 0) return LocalOpenRefused(LocalOpenFailure::Kind::System, errno);
    if (S_ISLNK(info.st_mode)) {
      if (++links > kLocalLinkLimit) return LocalOpenRefused(LocalOpenFailure::Kind::System, ELOOP);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(entry.Get(), "", target, sizeof target);
      if (length < 0) return LocalOpenRefused(LocalOpenFailure::Kind::System, errno);
      if (static_cast<std::size_t>(length) >= sizeof target) {
        return LocalOpenRefused(LocalOpenFailure::Kind::System, ENAMETOOLONG);
      }
      const std::string_view text(target, static_cast<std::size_t>(length));
      if (text.starts_with('/')) return LocalOpenRefused(LocalOpenFailure::Kind::Outside);
      const auto names = LocalPathNames(text);
      for (auto step = names.rbegin(); step != names.rend(); ++step) pending.emplace_front(*step);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      folders.push_back(std::move(entry));
      folderNames.push_back(name);
      continue;
    }
    // Anything after a file's name ("pet.yaml/", "pet.yaml/.") asks for a folder.
    if (!pending.empty()) return LocalOpenRefused(LocalOpenFailure::Kind::System, ENOTDIR);
    for (const auto& folder : folderNames) {
      if (IsHiddenLocalName(folder)) return LocalOpenRefused(LocalOpenFailure::Kind::Hidden);
    }
    if (IsHiddenLocalName(name) && !IsHiddenDocumentName(name)) {
      return LocalOpenRefused(LocalOpenFailure::Kind::Hidden);
    }
    // Nothing but a regular file is opened: opening a device may act on it.
    if (!S_ISREG(info.st_mode)) return LocalOpenRefused(LocalOpenFailure::Kind::NotRegular);
    // Not following it: a link put in the file's place since is refused, not walked out of.
    support::UniqueFd file(::openat(current(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file.Valid()) return LocalOpenRefused(LocalOpenFailure::Kind::System, errno);
    return file;
  }
  return LocalOpenRefused(LocalOpenFailure::Kind::NotRegular);  // the path ends at a folder
}

// Where an opened file really lies, as /proc tells; nothing when it cannot tell.
std::optional<std::string> OpenedLocalPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

// The file `below` names beneath the folder `tree` (at `treePath`) as openat2 opens it: links
// followed only while they stay beneath, none absolute, no /proc magic link. Non-blocking, so
// that a FIFO put in a file's place cannot hold the run. Nothing where openat2 cannot serve: the
// kernel lacks or forbids it, or /proc cannot tell where the file lies, which decides whether it
// is hidden (`walkOnly` is then set, for every later file).
std::optional<LocalOpened> Openat2BeneathLocalTree(const Openat2Function& openat2, int tree,
                                                   const std::string& treePath, const std::string& below,
                                                   bool& walkOnly) {
  for (int attempt = 0; attempt < kLocalBeneathRetries; ++attempt) {
    const int fd = openat2(tree, below.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK,
                           RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd < 0 && errno == EAGAIN) continue;
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
      walkOnly = true;
      return std::nullopt;
    }
    if (fd < 0) {
      return LocalOpenRefused(errno == EXDEV ? LocalOpenFailure::Kind::Outside : LocalOpenFailure::Kind::System,
                              errno);
    }
    support::UniqueFd file(fd);
    const auto path = OpenedLocalPath(file.Get());
    if (!path) {
      walkOnly = true;
      return std::nullopt;
    }
    const auto rest = LocalPathBelow(*path, treePath);
    if (!rest) return std::nullopt;
    if (PassesHiddenLocalName(*rest)) return LocalOpenRefused(LocalOpenFailure::Kind::Hidden);
    return LocalOpened(std::move(file));
  }
  return std::nullopt;  // renames elsewhere kept racing its checks: the walk takes no such risk
}

}  // namespace

int SystemOpenat2(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

LocalFileSource::LocalFileSource(const std::string& rootFolder, Openat2Function openat2)
    : openat2_(std::move(openat2)), walkOnly_(!openat2_) {
  const auto add = [this](const std::string& folder) {
    int error = 0;
    std::string real = RealLocalPath(folder, &error);
    if (real.empty()) return real;
    for (const auto& tree : trees_) {
      if (tree.path == real) return real;
    }
    support::UniqueFd fd(::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) trees_.push_back(Tree{real, std::move(fd)});
    return real;
  };
  if (!rootFolder.empty()) rootTree_ = add(rootFolder);
  std::string cwd = add(".");
  if (rootTree_.empty()) rootTree_ = std::move(cwd);
}

support::Expected<std::optional<Located>> LocalFileSource::Locate(const DocumentName& from,
                                                                  std::string_view reference) {
  std::string path;
  std::string fragment;
  const std::string scheme = support::ToLowerAscii(kit::http::UrlScheme(reference));
  if (scheme == "file") {
    // In a URL the fragment begins at the first "#"; a "#" of a file name is written "%23".
    const std::size_t hash = reference.find('#');
    if (hash != std::string_view::npos) fragment = reference.substr(hash + 1);
    std::string_view rest = reference.substr(0, hash).substr(5);
    if (rest.starts_with("//localhost/")) {
      rest.remove_prefix(11);
    } else if (rest.starts_with("///")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("//")) {
      return LocalRefusal(TOrEnglish("a file: URL names another host", {}));
    }
    if (!rest.starts_with('/')) return LocalRefusal(TOrEnglish("a file: URL must name an absolute path", {}));
    path = kit::http::PercentDecode(rest.substr(0, rest.find('?')));
  } else if (!scheme.empty()) {
    return std::optional<Located>();  // a URL: the service fetches what it can
  } else if (reference.starts_with("//")) {
    return LocalRefusal(TOrEnglish("it names another host", {}));
  } else {
    const std::size_t end = LocalNameEnd(LocalPathFolder(from.base), reference);
    if (end < reference.size()) fragment = reference.substr(end + 1);
    path = kit::http::PercentDecode(reference.substr(0, end));
  }
  // A NUL would end the name early: "pet.yaml%00.png" would open "pet.yaml".
  if (path.find('\0') != std::string::npos) {
    return LocalRefusal(TOrEnglish("a file name may not hold a NUL character", {}));
  }
  if (PassesHiddenLocalName(path)) return LocalRefusal(LocalHiddenReason());
  const std::string written = path.starts_with('/') ? path : LocalPathFolder(from.base) + "/" + path;
  int error = 0;
  const std::string real = RealPathOf(written, &error);
  if (real.empty()) return LocalRefusal(CleanLocalPath(written, false) + ": " + std::strerror(error), error);
  bool inside = false;
  for (const auto& tree : trees_) {
    const auto below = LocalPathBelow(real, tree.path);
    if (!below) continue;
    if (PassesHiddenLocalName(*below)) return LocalRefusal(LocalHiddenReason());
    inside = true;
  }
  if (!inside) return LocalRefusal(Outside(real));
  return std::optional<Located>(Located{LocalDocumentName(written, real), std::move(fragment)});
}

// A split definition names thousands of files in a few folders: each folder's real path is asked
// once, and a file's own name is only checked not to be a link (a link, "." or ".." takes the
// whole walk).
std::string LocalFileSource::RealPathOf(const std::string& written, int* error) {
  const std::string leaf = LocalPathLeaf(written);
  if (leaf.empty() || leaf == "." || leaf == "..") return RealLocalPath(written, error);
  const std::string folder = LocalPathFolder(written);
  auto found = realFolders_.find(folder);
  if (found == realFolders_.end()) {
    int folderError = 0;
    found = realFolders_.emplace(folder, RealLocalPath(folder, &folderError)).first;
  }
  if (found->second.empty()) return RealLocalPath(written, error);
  std::string real = found->second == "/" ? "/" + leaf : found->second + "/" + leaf;
  struct stat info {};
  if (::lstat(real.c_str(), &info) != 0) {
    *error = errno;
    return {};
  }
  if (S_ISLNK(info.st_mode)) return RealLocalPath(written, error);
  return real;
}

// The reason a file outside the trees is refused, with the folder to run from that would allow
// it; never the file system's root or the home folder, which would open every file of the user.
std::string LocalFileSource::Outside(const std::string& real) const {
  if (rootTree_.empty()) return LocalOutsideReason();
  const std::string folder = CommonLocalFolder(rootTree_, real);
  int error = 0;
  const char* home = std::getenv("HOME");
  const std::string realHome = home != nullptr && *home != '\0' ? RealLocalPath(home, &error) : "";
  const auto below = LocalPathBelow(real, folder);
  if (folder == "/" || folder == realHome || !below || PassesHiddenLocalName(*below)) return LocalOutsideReason();
  return TOrEnglish(
      "it lies outside the definition's folder and the working directory; run the command from '{{.Folder}}' to "
      "allow it",
      {{"Folder", folder}});
}

support::Expected<std::string> LocalFileSource::Read(const DocumentName& name, std::size_t limit) {
  // The widest tree that holds the file: a link inside it may lead anywhere in it.
  const Tree* tree = nullptr;
  std::string below;
  for (const auto& candidate : trees_) {
    const auto rest = LocalPathBelow(name.id, candidate.path);
    if (rest && (tree == nullptr || candidate.path.size() < tree->path.size())) {
      tree = &candidate;
      below = *rest;
    }
  }
  if (tree == nullptr) return LocalRefusal(LocalOutsideReason());
  if (PassesHiddenLocalName(below)) return LocalRefusal(LocalHiddenReason());
  auto opened = OpenBeneath(*tree, below.empty() ? "." : below, name.shown);
  if (!opened) return std::unexpected(opened.error());
  const support::UniqueFd fd = std::move(*opened);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return LocalRefusal(name.shown + ": " + std::strerror(errno), errno);
  if (!S_ISREG(info.st_mode)) {
    return LocalRefusal(TOrEnglish("'{{.Path}}' is not a regular file", {{"Path", name.shown}}));
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return LocalRefusal(TOrEnglish(
        "'{{.Path}}' would take the documents brought in beyond the size a bundle may reach", {{"Path", name.shown}}));
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LocalRefusal(name.shown + ": " + std::strerror(errno), errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// Opens `below` (relative) beneath the tree's folder, so that the kernel, not a check made
// earlier, keeps the file inside it.
support::Expected<support::UniqueFd> LocalFileSource::OpenBeneath(const Tree& tree, const std::string& below,
                                                                  const std::string& shown) {
  std::optional<LocalOpened> opened;
  if (!walkOnly_) opened = Openat2BeneathLocalTree(openat2_, tree.fd.Get(), tree.path, below, walkOnly_);
  if (!opened) opened = WalkBeneathLocalTree(tree.fd.Get(), below);
  if (*opened) return std::move(**opened);
  const LocalOpenFailure failure = opened->error();
  switch (failure.kind) {
    case LocalOpenFailure::Kind::Outside:
      return LocalRefusal(LocalOutsideReason());
    case LocalOpenFailure::Kind::Hidden:
      return LocalRefusal(LocalHiddenReason());
    case LocalOpenFailure::Kind::NotRegular:
      return LocalRefusal(TOrEnglish("'{{.Path}}' is not a regular file", {{"Path", shown}}));
    case LocalOpenFailure::Kind::System:
      break;
  }
  return LocalRefusal(shown + ": " + std::strerror(failure.code), failure.code);
}

}  // namespace plugin::definition

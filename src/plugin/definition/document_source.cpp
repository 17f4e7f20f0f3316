/*
 * Finds and reads the documents that a split definition's references name, either as local files
 * or as URLs on the root's origin. Each source's Locate turns a reference into a DocumentName
 * whose id is then passed to Read along with a byte limit. LocalFileSource accepts only regular
 * files whose real path lies under the root's folder or the working directory, with no hidden step
 * in the written or real path. SameOriginSource accepts only URLs with the root URL's scheme, host
 * and port. Failures carry only the reason; the caller adds the referring document and the
 * reference.
 */
#include "plugin/definition/document_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kit/http/http.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"
#include "support/unique_fd.hpp"

namespace plugin::definition {
namespace {

using i18n::TOrEnglish;

// A failure to follow one reference: the reason, before the referring document and the
// reference are known.
std::unexpected<support::Error> Reason(std::string reason) { return support::Fail(std::move(reason)); }

// Empty parts are kept: "a//b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "." and ".." pass, while ".git" or ".env" count as hidden.
bool HiddenName(std::string_view name) { return name.size() > 1 && name.front() == '.' && name != ".."; }

// "specs/api.yaml" gives "specs", "api.yaml" gives "." and "/api.yaml" gives "/".
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// On failure the result is empty and errno is saved in `error`, so callers test for an empty
// string.
std::string RealPath(const std::string& path, int* error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *error = errno;
    return {};
  }
  return buffer;
}

// The rest of `path` below `tree` (real paths), or nothing when it is not inside.
std::optional<std::string_view> Below(std::string_view path, std::string_view tree) {
  // Under the tree "/", every absolute path lies inside: "/a/b" leaves "a/b".
  if (tree == "/") return path.substr(1);
  if (path == tree) return std::string_view();
  // The slash check keeps "/srv/api2/x" from counting as below "/srv/api".
  if (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/') {
    return path.substr(tree.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

// The trees hold the real root folder first, then the working directory. One that cannot be
// resolved is skipped; with none left, every Locate fails as outside.
LocalFileSource::LocalFileSource(const std::string& rootFolder) {
  int error = 0;
  if (!rootFolder.empty()) {
    if (std::string real = RealPath(rootFolder, &error); !real.empty()) trees_.push_back(std::move(real));
  }
  if (std::string cwd = RealPath(".", &error); !cwd.empty()) trees_.push_back(std::move(cwd));
}

support::Expected<std::optional<DocumentName>> LocalFileSource::Locate(const DocumentName& from,
                                                                       std::string_view reference) {
  std::string path;
  // The scheme is lowercased, so "FILE:" is accepted like "file:".
  const std::string scheme = support::ToLowerAscii(kit::http::UrlScheme(reference));
  if (scheme == "file") {
    std::string_view rest = reference.substr(5);
    if (rest.starts_with("//localhost/")) {
      rest.remove_prefix(11);
    } else if (rest.starts_with("///")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("//")) {
      return Reason(TOrEnglish("a file: URL names another host", {}));
    }
    if (!rest.starts_with('/')) return Reason(TOrEnglish("a file: URL must name an absolute path", {}));
    // The query is cut before decoding, so an encoded "%3F" stays part of the file name.
    path = kit::http::PercentDecode(rest.substr(0, rest.find('?')));
  } else if (!scheme.empty()) {
    return std::optional<DocumentName>();  // a URL: the service fetches what it can
  } else if (reference.starts_with("//")) {
    return Reason(TOrEnglish("it names another host", {}));
  } else {
    path = kit::http::PercentDecode(reference);
  }
  // This checks the path as written, so "../.private/a.yaml" fails even when it resolves
  // elsewhere.
  for (const auto name : Split(path, '/')) {
    if (HiddenName(name)) return Reason(TOrEnglish("it goes through a hidden file or folder", {}));
  }
  // A relative path resolves against the folder of the referring document's written path.
  const std::string written = path.starts_with('/') ? path : Folder(from.base) + "/" + path;
  int error = 0;
  const std::string real = RealPath(written, &error);
  // A missing file fails here, and the errno text is reported.
  if (real.empty()) return Reason(written + ": " + std::strerror(error));
  bool inside = false;
  for (const auto& tree : trees_) {
    const auto below = Below(real, tree);
    if (!below) continue;
    bool hidden = false;
    // This checks the real path inside each tree that holds it, which catches symlinks into hidden
    // folders that the written path does not show.
    for (const auto name : Split(*below, '/')) hidden = hidden || HiddenName(name);
    if (hidden) return Reason(TOrEnglish("it goes through a hidden file or folder", {}));
    inside = true;
  }
  if (!inside) {
    return Reason(TOrEnglish("it lies outside the definition's folder and the working directory", {}));
  }
  // The real path serves as id, so two links to one file are one document. The written path serves
  // as base, so later references resolve from where it was referred to.
  return std::optional<DocumentName>(DocumentName{real, written, written});
}

support::Expected<std::string> LocalFileSource::Read(const DocumentName& name, std::size_t limit) {
  // Non-blocking, so that a FIFO put in a file's place cannot hold the run.
  support::UniqueFd fd(::open(name.id.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return Reason(name.shown + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return Reason(name.shown + ": " + std::strerror(errno));
  // This rejects directories, devices and FIFOs before any byte is read.
  if (!S_ISREG(info.st_mode)) return Reason(TOrEnglish("'{{.Path}}' is not a regular file", {{"Path", name.shown}}));
  // The size is checked before the buffer is allocated.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return Reason(TOrEnglish("'{{.Path}}' would take the documents brought in beyond the size a bundle may reach",
                             {{"Path", name.shown}}));
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Reason(name.shown + ": " + std::strerror(errno));
    // If the file shrank after fstat, reading stops early and the text is cut to what was read.
    // Bytes added after fstat are never read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

SameOriginSource::SameOriginSource(const std::string& rootUrl) : rootUrl_(rootUrl) {}

support::Expected<std::optional<DocumentName>> SameOriginSource::Locate(const DocumentName& from,
                                                                        std::string_view reference) {
  const std::string scheme = support::ToLowerAscii(kit::http::UrlScheme(reference));
  if (scheme == "file") return Reason(TOrEnglish("a definition fetched from a URL may not refer to local files", {}));
  // A relative reference resolves against the referring document's URL.
  const std::string url = kit::http::ResolveUrl(from.base, reference);
  const auto origin = kit::http::ParseOrigin(rootUrl_);
  const auto target = kit::http::ParseOrigin(url);
  // An unparsable or non-http(s) target is handed to the service when written with a scheme.
  // Without a scheme it is an error.
  if (!origin || !target || (target->scheme != "http" && target->scheme != "https")) {
    if (!scheme.empty()) return std::optional<DocumentName>();  // another kind of URL, for the service
    return Reason(TOrEnglish("it does not resolve to an http(s) URL", {}));
  }
  if (target->scheme == origin->scheme && target->host == origin->host && target->port == origin->port) {
    return std::optional<DocumentName>(DocumentName{url, url, url});
  }
  // An absolute URL of another host is the service's to fetch, unless only this machine can.
  if (!scheme.empty() && !kit::http::IsLoopbackHost(target->host)) return std::optional<DocumentName>();
  return Reason(TOrEnglish("it names another origin than the definition's", {}));
}

support::Expected<std::string> SameOriginSource::Read(const DocumentName& name, std::size_t limit) {
  kit::http::Request request;
  request.url = name.id;
  // The transport enforces the limit, so an oversized body fails inside Send.
  request.bodyLimit = limit;
  auto response = kit::http::Send(request);
  if (!response) return Reason(response.error().message);
  // Any status outside 200–299 is an error and its body is discarded.
  if (response->status < 200 || response->status > 299) {
    return Reason(TOrEnglish("'{{.URL}}' answered with status {{.Status}}",
                             {{"URL", name.shown}, {"Status", std::to_string(response->status)}}));
  }
  return std::move(response->body);
}

}  // namespace plugin::definition

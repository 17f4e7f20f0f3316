#include "plugin/definition/local_definition.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "kit/terminal/colors.hpp"
#include "plugin/api/definition_upload.hpp"
#include "plugin/definition/bundler.hpp"
#include "plugin/definition/local_file_source.hpp"
#include "plugin/definition/ref_scan.hpp"
#include "plugin/definition/same_origin_source.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::definition {
namespace {

// Whether the file's bytes hold a candidate reference, read in pieces so that a definition of
// any size costs one buffer.
support::Expected<bool> MayReferOutside(const kit::http::UploadFile& file, const std::string& path) {
  const RefScanner scanner(false);
  constexpr std::size_t kPiece = 1024 * 1024;
  std::string buffer(kPiece, '\0');
  std::uint64_t offset = 0;
  while (offset < file.Size()) {
    std::size_t filled = 0;
    while (filled < kPiece) {
      const ssize_t n = file.ReadAt(offset + filled, buffer.data() + filled, kPiece - filled);
      if (n < 0) return support::FailOs("read " + path, errno);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    const bool last = offset + filled >= file.Size() || filled < kPiece;
    if (scanner.Scan(std::string_view(buffer.data(), filled), last)) return true;
    if (last) break;
    offset += filled - RefScanner::kOverlap;
  }
  return false;
}

// The bundler's trees and the parts' texts are freed by now, but the allocator keeps most of them
// for later use: handed back, they do not add to what the upload then holds.
void ReleaseFreedMemory() { ::malloc_trim(0); }

support::Expected<std::string> ReadWhole(const kit::http::UploadFile& file, const std::string& path) {
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = file.ReadAt(done, text.data() + done, text.size() - done);
    if (n < 0) return support::FailOs("read " + path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

}  // namespace

support::Expected<PreparedUpload> prepareLocalDefinition(const std::string& path) {
  auto upload = api::openDefinitionFile(path);
  if (!upload) return std::unexpected(std::move(upload.error()));
  const auto file = upload->file;
  PreparedUpload prepared{std::move(*upload), {}};
  auto candidates = MayReferOutside(*file, path);
  if (!candidates || !*candidates) return prepared;  // a read error is the upload's to report

  // Bundling holds the root in memory with its parts, within the same bound as theirs.
  if (file->Size() > BundleLimits{}.inputBytes) {
    return support::Fail(i18n::TOrEnglish(
        "The OpenAPI definition cannot be sent as one document: '{{.Document}}' is larger than {{.Size}} bytes.",
        {{"Document", kit::terminal::ColorizeBold(support::ShownText(path), kit::terminal::kBlue)},
         {"Size", std::to_string(BundleLimits{}.inputBytes)}}));
  }
  auto text = ReadWhole(*file, path);
  if (!text) return prepared;
  struct stat info {};
  const bool regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  DocumentName root;
  if (regular) {
    char real[PATH_MAX];
    root = DocumentName{::realpath(path.c_str(), real) != nullptr ? std::string(real) : path, path, path};
  } else {
    // Read once already; what it refers to is found from the working directory.
    root = DocumentName{"", path, "./" + path.substr(path.find_last_of('/') + 1)};
  }
  std::string folder;
  if (regular) {
    const std::size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  LocalFileSource source(folder);
  auto bundled = BundleDefinition(*text, root, source);
  if (!bundled) return std::unexpected(std::move(bundled.error()));
  if (!*bundled) return prepared;
  prepared.upload.bundled = std::make_shared<const std::string>(std::move((*bundled)->document));
  for (const auto& document : (*bundled)->documents) prepared.documents.push_back(document.id);
  ReleaseFreedMemory();
  return prepared;
}

support::Expected<std::string> bundleFetchedDefinition(std::string definition, const std::string& url) {
  if (!RefScanner(true).Scan(definition, true)) return definition;
  const std::string rootUrl = url.substr(0, url.find('#'));
  SameOriginSource source(rootUrl);
  auto bundled = BundleDefinition(definition, DocumentName{rootUrl, url, rootUrl}, source);
  if (!bundled) return std::unexpected(std::move(bundled.error()));
  if (*bundled) definition = std::move((*bundled)->document);
  ReleaseFreedMemory();
  return definition;
}

}  // namespace plugin::definition

// One self-contained document made of a definition split across files or URLs: the service reads
// only what is sent, so every document that a `$ref` names is brought into the one sent.
//
// Placement: a schema (a reference from a schema's place: under `schema`, `items`, `properties`,
// `allOf`... or inside a schema placed already) goes under the root's `components/schemas`
// (Swagger 2.0: `definitions`), a parameter or response referred to from an operation under
// `components/parameters` / `components/responses` (Swagger 2.0: `parameters` / `responses`),
// named after the pointer's last token or else the file's name, with a suffix where the name is
// taken. Models keep a name of their own, as the generated SDK shows them. Anything else (a path
// item, an example, a document without `openapi` or `swagger`) is put in place of its first
// reference, and later references point there. Each target is brought in once: a reference to a
// target already placed (or into one, or back into the root) becomes a reference inside the
// document, so cycles close on themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace plugin::commands {

// A document of the bundle, as its references name it.
struct DocumentName {
  std::string id;     // what makes two names one document: the real path or the URL
  std::string shown;  // the path or URL as written, for messages
  std::string base;   // what its relative references resolve against
};

// Where the documents come from; each reason is a plain English sentence fragment.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  // The document that `reference` (its part before "#", not empty) names from `from`; nothing
  // when it is left for the service to fetch (an http(s) URL of another host). An error when it
  // may not be read (the reason).
  virtual support::Expected<std::optional<DocumentName>> Locate(const DocumentName& from,
                                                                std::string_view reference) = 0;
  // The document's bytes, at most `limit` of them (more is an error).
  virtual support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) = 0;
};

struct BundleLimits {
  std::size_t documents = 500;                  // besides the root
  std::size_t totalBytes = 64 * 1024 * 1024;    // of the documents besides the root
  int depth = 400;                              // nesting of the bundled tree
};

struct Bundled {
  std::string document;                // in the root's format (JSON or YAML)
  std::vector<DocumentName> documents;  // brought in, the root excluded
};

// The root's text made self-contained. Nothing when it refers to no other document (it is then
// sent exactly as it is), or when the root is neither JSON nor YAML (the service says so). The
// error (translated) names the referring document, the reference and the reason.
support::Expected<std::optional<Bundled>> BundleDefinition(std::string_view rootText, const DocumentName& root,
                                                           DocumentSource& source, const BundleLimits& limits = {});

// Local files: a reference names a file inside the root document's folder or the working
// directory's tree (symbolic links resolved), through no hidden name, and a regular file.
// `rootFolder` empty: the root is no regular file and its references resolve against the working
// directory alone.
class LocalFileSource final : public DocumentSource {
 public:
  explicit LocalFileSource(const std::string& rootFolder);
  support::Expected<std::optional<DocumentName>> Locate(const DocumentName& from, std::string_view reference) override;
  support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) override;

 private:
  std::vector<std::string> trees_;  // real paths
};

// A definition fetched from this machine: references are fetched from the root's origin only,
// without credentials; `file:` is refused, and so is a loopback URL of another origin (the service
// cannot reach it and this run does not fetch it).
class SameOriginSource final : public DocumentSource {
 public:
  explicit SameOriginSource(const std::string& rootUrl);
  support::Expected<std::optional<DocumentName>> Locate(const DocumentName& from, std::string_view reference) override;
  support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) override;

 private:
  std::string rootUrl_;
};

// `reference` resolved against the absolute URL `base` (RFC 3986, section 5.2), without fragment.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace plugin::commands

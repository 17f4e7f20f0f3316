// Where the documents of a split definition come from: files on this machine, or URLs of the
// origin a definition was fetched from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace plugin::definition {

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

}  // namespace plugin::definition

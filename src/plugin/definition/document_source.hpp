// Where the documents of a split definition come from: files on this machine, or URLs of the
// origin a definition was fetched from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::definition {

// A document of the bundle, as its references name it.
struct DocumentName {
  std::string id;     // what makes two names one document: the real path or the URL
  std::string shown;  // the path (without "." and "a/.." steps) or the URL, for messages
  std::string base;   // what its relative references resolve against
};

// A document and the fragment a reference names in it.
struct Located {
  DocumentName name;
  std::string fragment;  // after the "#" that ends the document's name, as written; empty: the whole
};

// Where the documents come from; each reason is a plain English sentence fragment.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  // The document that `reference` (as written, its fragment included; not beginning with "#")
  // names from `from`, and the fragment within it; nothing when it is left for the service to
  // fetch (an http(s) URL of another host). An error (the reason) when it may not be read; its
  // `code` is ENOENT when the document does not exist.
  virtual support::Expected<std::optional<Located>> Locate(const DocumentName& from, std::string_view reference) = 0;
  // The document's bytes, at most `limit` of them (more is an error).
  virtual support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) = 0;
};

}  // namespace plugin::definition


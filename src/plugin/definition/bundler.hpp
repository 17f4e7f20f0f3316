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

#include "plugin/definition/document_source.hpp"
#include "support/error.hpp"

namespace plugin::definition {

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

}  // namespace plugin::definition

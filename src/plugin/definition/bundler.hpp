// One self-contained document made of a definition split across files or URLs: the service reads
// only what is sent, so every document that a reference names is brought into the one sent.
//
// References are followed only where OpenAPI (2.0, 3.0, 3.1) has them: Reference Objects, JSON
// Schema `$ref`s, a Link's `operationRef` and a discriminator's mapping; literal data (examples,
// defaults, enums, consts) is never looked into. In an extension (an `x-` key of an OpenAPI
// object) a `$ref` is brought in when its target exists and left as written otherwise.
//
// Placement: what OpenAPI keeps among its components (schemas, parameters, responses, examples,
// request bodies, headers, security schemes, links, callbacks; Swagger 2.0: definitions,
// parameters, responses) goes under that section of the root, named after the pointer's last token
// or else the file's name, with a suffix where the name is taken, because generated SDKs name
// their models after those keys. A reference that is itself a section's entry, a path item and
// anything in an extension is put in place of its first reference. Each target is placed once,
// before its own references are followed: later references, references into it and cycles point
// there.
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
  std::size_t inputBytes = std::size_t{256} << 20;  // the root and its parts together
  int depth = 400;                                  // nesting of the bundled tree
  // The bundle, aliases expanded, may reach four times the bytes read plus this.
  std::size_t outputAllowance = std::size_t{64} << 20;
};

struct Bundled {
  std::string document;                 // in the root's format (JSON or YAML)
  std::vector<DocumentName> documents;  // brought in, the root excluded
};

// The root's text made self-contained. Nothing when it refers to no other document (it is then
// sent exactly as it is), or when the root is no OpenAPI or Swagger definition in JSON or YAML
// (the service says so). The error (translated) names the referring document, the reference and
// the reason.
support::Expected<std::optional<Bundled>> BundleDefinition(std::string_view rootText, const DocumentName& root,
                                                           DocumentSource& source, const BundleLimits& limits = {});

}  // namespace plugin::definition

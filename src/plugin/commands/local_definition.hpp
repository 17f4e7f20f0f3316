// A definition on this machine made ready to send: as it is when it refers to no other document,
// else bundled into one (bundle.hpp).
#pragma once

#include <string>
#include <vector>

#include "plugin/api/definition_upload.hpp"
#include "plugin/commands/local_spec.hpp"
#include "support/error.hpp"

namespace plugin::commands {

struct PreparedUpload {
  api::DefinitionUpload upload;
  std::vector<std::string> documents;  // real paths of the other files brought in
};

// Opens the local definition file (a file that cannot be read fails with the upload's own
// message) and, when a quick scan finds candidate references, reads it whole and bundles it.
support::Expected<PreparedUpload> PrepareLocalDefinition(const std::string& path);

// A definition fetched from `url` with the documents of that origin it refers to brought in;
// the content type stays.
support::Expected<LocalSpec> BundleFetchedDefinition(LocalSpec spec, const std::string& url);

}  // namespace plugin::commands

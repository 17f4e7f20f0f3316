// A definition on this machine made ready to send: as it is when it refers to no other document,
// else bundled into one (bundler.hpp).
#pragma once

#include <string>
#include <vector>

#include "plugin/api/definition_upload.hpp"
#include "support/error.hpp"

namespace plugin::definition {

struct PreparedUpload {
  api::DefinitionUpload upload;
  std::vector<std::string> documents;  // real paths of the other files brought in
};

// Opens the local definition file (a file that cannot be read fails with the upload's own
// message) and, when a quick scan finds candidate references, reads it whole and bundles it.
support::Expected<PreparedUpload> prepareLocalDefinition(const std::string& path);

// The text of a definition fetched from `url` with the documents of that origin it refers to
// brought in.
support::Expected<std::string> bundleFetchedDefinition(std::string definition, const std::string& url);

}  // namespace plugin::definition

// A local definition file as the clients upload it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/http/upload_file.hpp"
#include "support/error.hpp"

namespace plugin::api {

struct DefinitionUpload {
  std::string path;                                    // the part's file name: the path as given
  std::shared_ptr<const kit::http::UploadFile> file;  // the file as opened
  // Sent in place of the file's bytes: the one document made of the file and those it refers to.
  std::shared_ptr<const std::string> bundled;
};

// The file at `path` opened for an upload under that name, or the clients' message for a file
// that cannot be read ("Unable to retrieve the OpenAPI definition from local file ...").
support::Expected<DefinitionUpload> openDefinitionFile(const std::string& path);

}  // namespace plugin::api

// A local definition file as the clients upload it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/http/upload_file.hpp"

namespace plugin::api {

struct DefinitionUpload {
  std::string path;                                    // the part's file name: the path as given
  std::shared_ptr<const kit::http::UploadFile> file;  // the file as opened
  // Sent in place of the file's bytes: the one document made of the file and those it refers to.
  std::shared_ptr<const std::string> bundled;
};

}  // namespace plugin::api

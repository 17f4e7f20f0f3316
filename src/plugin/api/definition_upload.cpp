/*
 * Opens a definition file for upload and words a failure as the clients' message.
 */
#include "plugin/api/definition_upload.hpp"

#include <utility>

#include "plugin/i18n/i18n.hpp"

namespace plugin::api {

support::Expected<DefinitionUpload> openDefinitionFile(const std::string& path) {
  auto file = kit::http::UploadFile::Open(path);
  // With no bundled text, the file's own bytes are sent.
  if (file) return DefinitionUpload{path, std::move(*file), nullptr};
  return support::Fail(i18n::T("Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
                               {{"Path", path}, {"Error", file.error().message}}));
}

}  // namespace plugin::api

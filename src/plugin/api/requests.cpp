#include "plugin/api/requests.hpp"

#include "plugin/i18n/i18n.hpp"

namespace plugin::api::detail {

kit::http::Request AuthorizedRequest(const std::string& method, const std::string& url, const std::string& token) {
  kit::http::Request request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("Authorization", token);
  return request;
}

support::Expected<std::shared_ptr<const kit::http::UploadFile>> OpenDefinitionFile(const std::string& path) {
  auto file = kit::http::UploadFile::Open(path);
  if (file) return file;
  return support::Fail(i18n::T("Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
                               {{"Path", path}, {"Error", file.error().message}}));
}

}  // namespace plugin::api::detail

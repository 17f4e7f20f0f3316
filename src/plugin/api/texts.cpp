/*
 * Formats outside messages into bracketed, escaped lists for error texts, and builds the
 * authorised request and the opened upload file that the service clients need.
 */
#include "plugin/api/texts.hpp"

#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::api::detail {

std::string ErrorListText(const std::vector<std::string>& messages) {
  std::string text = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A blank goes only between entries: {"a","b"} gives "[a b]", and an empty list gives "[]".
    if (i > 0) text += ' ';
    text += support::ShownText(messages[i]);
  }
  return text + "]";
}

std::string ParseErrorListText(const std::vector<models::ParseError>& errors) {
  std::vector<std::string> entries;
  entries.reserve(errors.size());
  for (const auto& e : errors) entries.push_back("{" + e.Code + " " + e.Field + " " + e.Message + " " + e.Resource + "}");
  return ErrorListText(entries);  // which shows the fields escaped
}

kit::http::Request AuthorizedRequest(const std::string& method, const std::string& url, const std::string& token) {
  kit::http::Request request;
  request.method = method;
  request.url = url;
  // The token goes in as given, with no scheme prefix added.
  request.headers.emplace_back("Authorization", token);
  return request;
}

support::Expected<std::shared_ptr<const kit::http::UploadFile>> OpenDefinitionFile(const std::string& path) {
  auto file = kit::http::UploadFile::Open(path);
  // A failed open becomes a translated message naming the path and the open's own error.
  if (file) return file;
  return support::Fail(i18n::T("Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
                               {{"Path", path}, {"Error", file.error().message}}));
}

}  // namespace plugin::api::detail

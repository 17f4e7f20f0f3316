/*
 * Builds what the service clients send: a bare GET whose status alone is checked, a request
 * carrying the token as its Authorization header, the upload form's file part, and the check, made
 * after sending, that the uploaded file did not change meanwhile.
 */
#include "plugin/api/requests.hpp"

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::api::detail {

bool AnswersWith200(const std::string& url) {
  kit::http::Request request;
  request.url = url;
  kit::http::StreamHandlers handlers;
  // Returning false stops the transfer once the status is known, so no body is read; SendStreaming
  // still hands back that status.
  handlers.onResponse = [](long, const kit::http::Headers&) { return false; };  // the status is enough
  const auto status = kit::http::SendStreaming(request, handlers);
  return status && *status == 200;
}

kit::http::Request AuthorizedRequest(const std::string& method, const std::string& url, const std::string& token) {
  kit::http::Request request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("Authorization", token);
  return request;
}

kit::http::FilePart DefinitionPart(const DefinitionUpload& upload) {
  // A bundled definition goes in the part's last field with no file handle; otherwise the opened
  // file is given.
  if (upload.bundled) return {"file", upload.path, "application/octet-stream", {}, nullptr, upload.bundled};
  return {"file", upload.path, "application/octet-stream", {}, upload.file};
}

support::Status CheckDefinitionUnchanged(const kit::http::UploadFile& file, const std::string& path) {
  if (!file.ChangedSinceOpened()) return {};
  return support::Fail(i18n::TOrEnglish(
      "The OpenAPI definition '{{.Path}}' changed while it was being sent.\nTry again once it is no longer being "
      "written.",
      {{"Path", kit::terminal::ColorizeBold(support::ShownText(path), kit::terminal::kBlue)}}));
}

}  // namespace plugin::api::detail

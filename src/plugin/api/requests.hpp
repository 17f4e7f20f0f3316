// What the service clients send: the plain status check, the authorised request and the definition
// file to upload.
#pragma once

#include <memory>
#include <string>

#include "kit/http/http.hpp"
#include "plugin/api/definition_upload.hpp"
#include "support/error.hpp"

namespace plugin::api::detail {

// Whether a plain GET of `url` (no Authorization header) is answered with status 200; the
// answer's body is not read.
bool AnswersWith200(const std::string& url);

// A request to `url` carrying the authorisation value as its "Authorization" header.
kit::http::Request AuthorizedRequest(const std::string& method, const std::string& url, const std::string& token);

// The form's file part of an upload: the bundled document, else the file's bytes as it is sent.
kit::http::FilePart DefinitionPart(const DefinitionUpload& upload);

// Once the file has been sent: the message for a file that changed while it was sent (the
// service may have had a mix of two versions), whatever the answer was.
support::Status CheckDefinitionUnchanged(const kit::http::UploadFile& file, const std::string& path);

}  // namespace plugin::api::detail

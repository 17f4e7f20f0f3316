// Message pieces and request helpers shared by the service clients.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/http/http.hpp"
#include "plugin/models/sdk_gen.hpp"
#include "support/shown_text.hpp"  // outside text inserted into a message goes through ShownText
#include "support/value.hpp"

namespace plugin::api::detail {

// "[a b]": the messages separated by single blanks inside brackets ("[]" for none). The messages
// come from outside (transport, service, decoding) and are shown escaped (support::ShownText).
std::string ErrorListText(const std::vector<std::string>& messages);

// "[{code field message resource} {...}]", the service's fields shown escaped.
std::string ParseErrorListText(const std::vector<models::ParseError>& errors);

// A request to `url` carrying the authorisation value as its "Authorization" header.
kit::http::Request AuthorizedRequest(const std::string& method, const std::string& url, const std::string& token);

// The file opened for an upload, or the message for a file that cannot be read.
support::Expected<std::shared_ptr<const kit::http::UploadFile>> OpenDefinitionFile(const std::string& path);

}  // namespace plugin::api::detail

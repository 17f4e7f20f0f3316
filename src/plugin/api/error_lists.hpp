// The bracketed lists that the service clients put into their messages.
#pragma once

#include <string>
#include <vector>

#include "plugin/models/sdk_gen.hpp"

namespace plugin::api::detail {

// "[a b]": the messages separated by single blanks inside brackets ("[]" for none). The messages
// come from outside (transport, service, decoding) and are shown escaped (support::ShownText).
std::string ErrorListText(const std::vector<std::string>& messages);

// "[{code field message resource} {...}]", the service's fields shown escaped.
std::string ParseErrorListText(const std::vector<models::ParseError>& errors);

}  // namespace plugin::api::detail

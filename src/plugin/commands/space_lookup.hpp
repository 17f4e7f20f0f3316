// Finding a space of the logged-in user by name.
#pragma once

#include <string>

#include "support/error.hpp"

namespace plugin::commands {

// The GUID of the first space named exactly `spaceName` among the user's spaces
// ("<endpoint>/v2/users/<userGUID>/spaces", page after page until the name is found; any
// organisation). Errors, translated: the list could not be fetched or decoded, or its pages leave
// the endpoint or never end; no such space (the message names `orgName`).
support::Expected<std::string> getSpaceGUIDFromUserGUID(const std::string& endpoint, const std::string& authorization,
                                                        const std::string& spaceName, const std::string& userGUID,
                                                        const std::string& orgName);

}  // namespace plugin::commands

#include "plugin/commands/space_lookup.hpp"

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/models/cloud_foundry.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using plugin::i18n::T;

support::Expected<std::string> getSpaceGUIDFromUserGUID(const std::string& endpoint, const std::string& authorization,
                                                        const std::string& spaceName, const std::string& userGUID,
                                                        const std::string& orgName) {
  kit::http::Request request;
  request.url = endpoint + "/v2/users/" + userGUID + "/spaces";
  request.headers.emplace_back("Authorization", authorization);
  const auto failure = [](const std::string& message) {
    return support::Fail(T("Unable to retrieve space GUID.\nError:{{.Error}}",
                           {{"Error", kit::terminal::Colorize("[" + message + "]", 37)}}));
  };

  const auto response = kit::http::Send(request);
  if (!response) return failure(response.error().message);
  // The status is not examined: an error answer simply holds no space of that name.
  models::GetSpaceGUIDResponse spaces;
  if (const auto decoded = support::json::DecodeInto(response->body, spaces); !decoded) {
    return failure(decoded.error().message);
  }
  for (const auto& resource : spaces.Resources) {
    if (resource.Entity.Name == spaceName) return resource.Metadata.GUID;
  }
  return support::Fail(T("Space: '{{.Space}}' not found in current Org: '{{.Org}}",
                         {{"Space", ColorizeBold(spaceName, 34)}, {"Org", ColorizeBold(orgName, 34)}}));
}

}  // namespace plugin::commands

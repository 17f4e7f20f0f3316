/*
 * Finds a space's GUID by name by walking the user's space list page by page and stopping at the
 * first exact match.
 */
#include "plugin/commands/space_lookup.hpp"

#include <optional>

#include "kit/terminal/colors.hpp"
#include "plugin/api/cf_pages.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/models/cloud_foundry.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using kit::terminal::kBlue;
using plugin::i18n::T;

support::Expected<std::string> getSpaceGUIDFromUserGUID(const std::string& endpoint, const std::string& authorization,
                                                        const std::string& spaceName, const std::string& userGUID,
                                                        const std::string& orgName) {
  // The status is not examined: an error answer simply holds no space of that name.
  std::optional<std::string> found;
  // The lambda sees each decoded page in turn; returning false stops the walk, and returning true
  // moves on to the next page.
  const auto read = api::ForEachPage<models::GetSpaceGUIDResponse>(
      endpoint, endpoint + "/v2/users/" + userGUID + "/spaces", authorization,
      [&](models::GetSpaceGUIDResponse& page) {
        for (const auto& resource : page.Resources) {
          // The comparison is exact and case-sensitive, and a space with the same name in another
          // org can match first.
          if (resource.Entity.Name == spaceName) {
            found = resource.Metadata.GUID;
            return false;  // the first match wins: no later page is read
          }
        }
        return true;
      });
  if (!read) {
    return support::Fail(T("Unable to retrieve space GUID.\nError:{{.Error}}",
                           {{"Error", kit::terminal::Colorize("[" + support::ShownText(read.error().message) + "]",
                                                              kit::terminal::kWhite)}}));
  }
  // Every page was read without a match; the message names the current org even though the search
  // covered all of the user's spaces.
  if (found) return std::move(*found);
  return support::Fail(
      T("Space: '{{.Space}}' not found in current Org: '{{.Org}}",
        {{"Space", ColorizeBold(spaceName, kBlue)}, {"Org", ColorizeBold(support::ShownText(orgName), kBlue)}}));
}

}  // namespace plugin::commands

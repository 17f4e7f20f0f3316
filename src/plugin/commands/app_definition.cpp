/*
 * Looks up, through the platform API, the URL of the definition an app publishes, turning an app
 * with no definition path into an error with the translated message.
 */
#include "plugin/commands/app_definition.hpp"

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

std::string noDefinitionPathMessage() {
  return i18n::T("No OpenAPI path set in environment variable `{{.ENV}}`",
                 {{"ENV", kit::terminal::ColorizeBold("OPENAPI_SPEC", kit::terminal::kBlue)}});
}

support::Expected<std::string> appDefinitionURL(api::CloudFoundryAPI& apps, const std::string& appName,
                                                const std::string& spaceGUID, const std::string& token) {
  auto lookup = apps.GetAppsOpenAPIURL(appName, spaceGUID, token);
  // The lookup's own error is passed on unchanged.
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  // Without a definition there is nothing to send: no request is made for it.
  if (!lookup->url) return support::Fail(noDefinitionPathMessage());
  return std::move(*lookup->url);
}

}  // namespace plugin::commands

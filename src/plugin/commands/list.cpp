#include "plugin/commands/list.hpp"

#include <memory>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/commands/apps_table.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/commands/space_lookup.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using plugin::i18n::T;

cli::Outcome list::Run(const cli::Invocation& invocationContext) {
  const auto args = beginCommand(invocationContext, *ui, "list");
  if (!args) return args.error();

  if (auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    return cli::Outcome::Failure(std::move(loggedIn.error()));
  }

  if (args->size() > 1) return failWithUsage(invocationContext, *ui);

  // libcurl's global set-up must run before the spinner's thread exists.
  if (auto initialized = kit::http::Initialize(); !initialized) {
    return cli::Outcome::Failure(std::move(initialized.error()));
  }

  const std::string proxyEndpoint = getCloudFoundryAPIEndpoint(context->APIEndpoint());
  const std::string authorization = formatBearerTokenForSDKGen(context->AccessToken());

  std::string spaceName;
  std::string spaceGUID;
  if (args->empty()) {
    const auto space = context->CurrentSpace();
    spaceName = space.fields.Name;
    spaceGUID = space.fields.GUID;
    if (spaceGUID.empty()) return cli::Outcome::Failure(support::Error(api::NoSpaceTargetedMessage()));
  } else {
    spaceName = (*args)[0];
    auto found = getSpaceGUIDFromUserGUID(proxyEndpoint, authorization, spaceName, context->UserGUID(),
                                          context->CurrentOrg().fields.Name);
    if (!found) return cli::Outcome::Failure(std::move(found.error()));
    spaceGUID = std::move(*found);
  }

  const bool withURLs = invocationContext.Bool("url");
  // The platform names the current space; it is shown, never obeyed.
  const std::string shownSpace = ColorizeBold(support::ShownText(spaceName), 34);

  SpinnerSession spinner(uiSpinner(), T("Getting apps from {{.Space}}", {{"Space", shownSpace}}));

  api::cloudFoundryAPI apps(
      proxyEndpoint, std::make_shared<api::openAPIValidator>(getSDKGenServiceAPIEndpoint(context->APIEndpoint())));
  auto rows = apps.GetValidatedApps(spaceGUID, authorization);
  if (!rows) return spinner.Fail(std::move(rows.error()));
  spinner.Finish();
  if (rows->empty()) {
    ui->SayF("%s", T("There are no apps in {{.Space}}", {{"Space", shownSpace}}));
    return cli::Outcome::Done();
  }
  ui->SayF("%s",
           T("The apps with a `{{.check}}` indicate the app's OpenAPI is ready for SDK generation.\nThe apps with "
             "an `{{.x}}` indicate the app's OpenAPI has issues and\nmay not be ready for SDK generation.\n\nHere "
             "are the apps in {{.Space}}:\n\n{{.Apps}}",
             {{"check", ColorizeBold("\u2713", 32)},
              {"x", ColorizeBold("X", 35)},
              {"Space", shownSpace},
              {"Apps", AppsTable(*rows, withURLs)}}));
  return cli::Outcome::Done();
}

}  // namespace plugin::commands

/*
 * Runs the list command: it finds the space, fetches that space's apps through the validated API
 * while a spinner turns, and prints either a one-line notice or a legend followed by the apps
 * table. The space is the targeted one when no argument is given, and otherwise the named space
 * looked up among the user's spaces. startCommand must succeed first, because it supplies the
 * arguments and the endpoints and authorisation that every later call uses. The spinner is
 * finished before anything is written with SayF.
 */
#include "plugin/commands/list.hpp"

#include <memory>
#include <string>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/commands/apps_table.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/space_lookup.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using kit::terminal::kBlue;
using kit::terminal::SuccessColor;
using kit::terminal::WarningColor;
using plugin::i18n::T;

cli::Outcome list::Run(const cli::Invocation& invocationContext) {
  // ArgumentCount{.most = 1} allows at most one argument, the space name.
  const auto started = startCommand(invocationContext, *ui, *context, "list", ArgumentCount{.most = 1});
  if (!started) return started.error();
  const std::vector<std::string>& args = started->args;
  const ServiceAccess& access = started->access;

  std::string spaceName;
  std::string spaceGUID;
  if (args.empty()) {
    const auto space = context->CurrentSpace();
    spaceName = space.fields.Name;
    spaceGUID = space.fields.GUID;
    // An empty GUID means no space is targeted, so the command fails instead of listing nothing.
    if (spaceGUID.empty()) return cli::Outcome::Failure(support::Error(api::NoSpaceTargetedMessage()));
  } else {
    spaceName = args[0];
    // The name is searched among all of the user's spaces; the org name is used only in the
    // not-found message.
    auto found = getSpaceGUIDFromUserGUID(access.cloudFoundryEndpoint, access.authorization, spaceName,
                                          context->UserGUID(), context->CurrentOrg().fields.Name);
    if (!found) return cli::Outcome::Failure(std::move(found.error()));
    spaceGUID = std::move(*found);
  }

  const bool withURLs = invocationContext.Bool("url");
  // The platform names the current space; it is shown, never obeyed.
  const std::string shownSpace = ColorizeBold(support::ShownText(spaceName), kBlue);

  SpinnerSession spinner(uiSpinner(), T("Getting apps from {{.Space}}", {{"Space", shownSpace}}));

  api::cloudFoundryAPI apps(access.cloudFoundryEndpoint,
                            std::make_shared<api::openAPIValidator>(access.sdkGenEndpoint));
  // The url flag picks which validated listing is fetched, and AppsTable is given the same flag so
  // the table's columns match the rows.
  auto rows = withURLs ? apps.GetValidatedAppsWithURLs(spaceGUID, access.authorization)
                       : apps.GetValidatedAppsWithoutURLs(spaceGUID, access.authorization);
  // Stopped finishes the spinner before the failure is returned, so the error does not follow a
  // turning frame.
  if (!rows) return spinner.Fail(std::move(rows.error()), SpinnerSession::AtFailure::Stopped);
  spinner.Finish();
  // A space with no apps gets one line and still ends as Done.
  if (rows->empty()) {
    ui->SayF("%s", T("There are no apps in {{.Space}}", {{"Space", shownSpace}}));
    return cli::Outcome::Done();
  }
  ui->SayF("%s",
           T("The apps with a `{{.check}}` indicate the app's OpenAPI is ready for SDK generation.\nThe apps with "
             "an `{{.x}}` indicate the app's OpenAPI has issues and\nmay not be ready for SDK generation.\n\nHere "
             "are the apps in {{.Space}}:\n\n{{.Apps}}",
             {{"check", SuccessColor("\u2713")},
              {"x", WarningColor("X")},
              {"Space", shownSpace},
              {"Apps", AppsTable(*rows, withURLs)}}));
  return cli::Outcome::Done();
}

}  // namespace plugin::commands

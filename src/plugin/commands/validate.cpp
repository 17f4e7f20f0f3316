#include "plugin/commands/validate.hpp"

#include <memory>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/commands/app_definition.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/definition/local_definition.hpp"
#include "plugin/commands/local_spec.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using plugin::i18n::T;

namespace {

constexpr std::size_t kShownLocationBytes = 40;

}  // namespace

cli::Outcome Validate::Run(const cli::Invocation& invocationContext) {
  const auto args = beginCommand(invocationContext, *ui, "validate");
  if (!args) return args.error();

  if (auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    return cli::Outcome::Failure(std::move(loggedIn.error()));
  }

  if (args->size() != 1) return failWithUsage(invocationContext, *ui);
  const std::string& location = (*args)[0];

  // libcurl's global set-up must run before the spinner's thread exists.
  if (auto initialized = kit::http::Initialize(); !initialized) {
    return cli::Outcome::Failure(std::move(initialized.error()));
  }

  // It turns without a message until the clients are ready.
  SpinnerSession spinner(uiSpinner());

  const std::string serviceEndpoint = getSDKGenServiceAPIEndpoint(context->APIEndpoint());
  const auto validator = std::make_shared<api::openAPIValidator>(serviceEndpoint);
  const std::string authorization = formatBearerTokenForSDKGen(context->AccessToken());

  const std::string shown =
      location.size() <= kShownLocationBytes ? location : location.substr(0, kShownLocationBytes) + "...";
  spinner.Show(T("Validating OpenAPI at {{.URL}}", {{"URL", ColorizeBold(shown, 34)}}));

  // A definition on this machine or an app's definition URL that cannot be had ends the command
  // with the spinner's message as it stands.
  api::ValidationResult result;
  switch (classifyForValidate(location)) {
    case LocationKind::LocalURL: {
      auto spec = getSpecFromLocalhost(location);
      if (!spec) return cli::Outcome::Failure(std::move(spec.error()));
      // A definition split across the server's documents goes as one: the service reads only it.
      auto bundled = definition::BundleFetchedDefinition(std::move(spec->definition), location);
      if (!bundled) return spinner.Fail(std::move(bundled.error()));
      result = validator->ValidateOpenAPIDefinitionFromLocalHost(std::move(*bundled), spec->contentType, authorization);
      break;
    }
    case LocationKind::URL:
      result = validator->ValidateOpenAPIDefinitionFromURL(location, authorization);
      break;
    case LocationKind::LocalFile:
      // A definition split across files goes as one document: the service reads only what is sent.
      if (auto prepared = definition::PrepareLocalDefinition(location); prepared) {
        result = validator->ValidateOpenAPIDefinitionFromUpload(prepared->upload, authorization);
      } else {
        result = std::unexpected(std::move(prepared.error()));
      }
      // An upload without an answer shows the transport errors on a line of their own first,
      // while the spinner turns.
      if (!result && result.error().kind == support::ErrorKind::NoAnswer) {
        spinner.Lines().Write(result.error().detail + "\n");
      }
      spinner.Clear();
      break;
    case LocationKind::AppName: {
      api::cloudFoundryAPI apps(getCloudFoundryAPIEndpoint(context->APIEndpoint()), validator);
      const std::string spaceGUID = context->CurrentSpace().fields.GUID;
      const auto url = appDefinitionURL(apps, location, spaceGUID, authorization);
      if (!url) return cli::Outcome::Failure(url.error());
      result = validator->ValidateOpenAPIDefinitionFromURL(*url, authorization);
      break;
    }
  }

  // No answer on the definition is no verdict: the command failed.
  if (!result) return spinner.Fail(std::move(result.error()));
  if (!result->valid) {
    spinner.Stop();
    ui->SayF("%s", T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", result->message}}));
    return cli::Outcome::Done();
  }
  spinner.Finish();
  ui->SayF("%s", T("Successfully validated OpenAPI."));
  ui->Ok();
  return cli::Outcome::Done();
}

}  // namespace plugin::commands

#include "plugin/commands/validate.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "kit/terminal/colors.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/definition_to_send.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using kit::terminal::kBlue;
using plugin::i18n::T;

namespace {

constexpr std::size_t kShownLocationBytes = 40;

}  // namespace

cli::Outcome Validate::Run(const cli::Invocation& invocationContext) {
  const auto started = startCommand(invocationContext, *ui, *context, "validate", ArgumentCount{.least = 1, .most = 1});
  if (!started) return started.error();
  const std::string& location = started->args[0];
  const ServiceAccess& access = started->access;

  // It turns without a message until the clients are ready.
  SpinnerSession spinner(uiSpinner());
  const auto validator = std::make_shared<api::openAPIValidator>(access.sdkGenEndpoint);
  const std::string shown =
      location.size() <= kShownLocationBytes ? location : location.substr(0, kShownLocationBytes) + "...";
  spinner.Show(T("Validating OpenAPI at {{.URL}}", {{"URL", ColorizeBold(shown, kBlue)}}));

  auto definition = prepareDefinition(location, classifyForValidate(location), access, *context, validator, spinner);
  if (!definition) return definition.error();
  const std::string& authorization = access.authorization;
  // The one request for a verdict, by the form the definition takes.
  const auto requestVerdict = Overloaded{
      [&](const DefinitionURL& d) { return validator->ValidateOpenAPIDefinitionFromURL(d.url, authorization); },
      [&](const api::DefinitionUpload& d) {
        auto verdict = validator->ValidateOpenAPIDefinitonFromFile(d, authorization);
        // An upload without an answer shows the transport errors on a line of their own first,
        // while the spinner turns.
        if (!verdict && verdict.error().kind == support::ErrorKind::NoAnswer) {
          spinner.Lines().Write(verdict.error().detail + "\n");
        }
        spinner.Clear();
        return verdict;
      },
      [&](LocalDefinitionText& d) {
        return validator->ValidateOpenAPIDefinitionFromLocalHost(std::move(d.text), d.contentType, authorization);
      },
  };
  const api::ValidationResult result = std::visit(requestVerdict, definition->form);

  // No answer on the definition is no verdict: the command failed.
  if (!result) return spinner.Fail(result.error(), SpinnerSession::AtFailure::Stopped);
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

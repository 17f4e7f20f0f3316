/*
 * Turns a classified definition location into the form the service is sent. A plain URL passes
 * through unchanged, and a local server's definition is fetched and then bundled into one text
 * that keeps its content type. A local file is prepared for upload together with the paths of the
 * documents it brings in, and an app name is resolved to the URL the app publishes, through the
 * Cloud Foundry client. Each failure becomes the outcome of spinner.Fail, with the spinner kept
 * turning or stopped depending on the step that failed.
 */
#include "plugin/commands/definition_to_send.hpp"

#include <utility>

#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/commands/app_definition.hpp"
#include "plugin/commands/local_spec.hpp"
#include "plugin/definition/local_definition.hpp"

namespace plugin::commands {

using AtFailure = SpinnerSession::AtFailure;

std::expected<DefinitionToSend, cli::Outcome> prepareDefinition(const std::string& location, LocationKind kind,
                                                                const ServiceAccess& access,
                                                                kit::plugin::PluginContext& context,
                                                                std::shared_ptr<api::OpenAPIValidator> validator,
                                                                SpinnerSession& spinner) {
  switch (kind) {
    case LocationKind::URL:
      // Nothing is fetched here: the service reads the URL itself, so no local documents are
      // listed.
      return DefinitionToSend{DefinitionURL{location}, {}};
    case LocationKind::LocalURL: {
      auto fetched = getSpecFromLocalhost(location);
      // A fetch failure leaves the spinner turning, its message passed on as it stands.
      if (!fetched) return std::unexpected(spinner.Fail(std::move(fetched.error()), AtFailure::KeptTurning));
      // A definition split across the server's documents goes as one: the service reads only it.
      auto bundled = definition::bundleFetchedDefinition(std::move(fetched->definition), location);
      if (!bundled) return std::unexpected(spinner.Fail(std::move(bundled.error()), AtFailure::Stopped));
      // The content type found by the fetch travels with the bundled text.
      return DefinitionToSend{LocalDefinitionText{std::move(*bundled), std::move(fetched->contentType)}, {}};
    }
    case LocationKind::LocalFile: {
      // A definition split across files goes as one document: the service reads only what is sent.
      auto prepared = definition::prepareLocalDefinition(location);
      if (!prepared) return std::unexpected(spinner.Fail(std::move(prepared.error()), AtFailure::Stopped));
      return DefinitionToSend{std::move(prepared->upload), std::move(prepared->documents)};
    }
    case LocationKind::AppName: {
      // The client takes ownership of the validator; the app is looked up in the session's current
      // space only.
      api::cloudFoundryAPI apps(access.cloudFoundryEndpoint, std::move(validator));
      auto url = appDefinitionURL(apps, location, context.CurrentSpace().fields.GUID, access.authorization);
      if (!url) return std::unexpected(spinner.Fail(std::move(url.error()), AtFailure::KeptTurning));
      return DefinitionToSend{DefinitionURL{std::move(*url)}, {}};
    }
  }
  // Each of the four kinds returns inside the switch, so the end of the function is marked as
  // never reached.
  std::unreachable();
}

}  // namespace plugin::commands

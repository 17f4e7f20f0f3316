// A definition location, once a command has classified it, turned into what the service is sent:
// generate and validate each branch on this record in one place.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kit/plugin/plugin.hpp"
#include "plugin/api/definition_upload.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/cli/outcome.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/commands/spinner_session.hpp"

namespace plugin::commands {

// A URL the service fetches the definition from itself.
struct DefinitionURL {
  std::string url;
};

// A definition fetched on this machine, sent as its text.
struct LocalDefinitionText {
  std::string text;
  std::string contentType;  // "application/json" or "text/x-yaml; charset=utf-8"
};

struct DefinitionToSend {
  // An upload is a local file as opened, or the one document bundled from it.
  std::variant<DefinitionURL, api::DefinitionUpload, LocalDefinitionText> form;
  std::vector<std::string> documents;  // real paths of the other local files brought into an upload
};

// The branches of a std::visit over a record's form: one callable for each.
template <class... Branch>
struct Overloaded : Branch... {
  using Branch::operator()...;
};

// What the service is sent for `location` of `kind`, while `spinner` turns:
// - URL: the location as it is;
// - LocalURL: its text (getSpecFromLocalhost), the documents of its origin that it refers to
//   brought in;
// - LocalFile: the file opened for upload, bundled with the files it refers to;
// - AppName: the URL of the definition the app of the current space publishes, asked of the
//   Cloud Foundry client built with `validator`.
// A definition that cannot be had from this machine's server or the app's settings fails with
// the spinner still turning, its message as it stands; one that cannot be read or bundled stops
// it first.
std::expected<DefinitionToSend, cli::Outcome> prepareDefinition(const std::string& location, LocationKind kind,
                                                                const ServiceAccess& access,
                                                                kit::plugin::PluginContext& context,
                                                                std::shared_ptr<api::OpenAPIValidator> validator,
                                                                SpinnerSession& spinner);

}  // namespace plugin::commands

#include "plugin/api/cloud_foundry_api.hpp"

#include <algorithm>
#include <iterator>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/cf_pages.hpp"
#include "plugin/api/error_lists.hpp"
#include "plugin/api/requests.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/models/cloud_foundry.hpp"
#include "support/shown_text.hpp"
#include "support/value.hpp"

namespace plugin::api {
namespace {

using i18n::T;
using kit::terminal::Colorize;
using kit::terminal::FailureColor;
using kit::terminal::kBlue;
using support::ShownText;

// The apps request that every operation of this client starts with: the first page's record with
// the apps of every page. `stopAt`: the name GetAppsOpenAPIURL looks for; no page after the one
// holding it is read. A failure's text is the error-list text.
support::Expected<models::CloudFoundryAppsAPIResponse> AppsOfSpace(const std::string& apiURL,
                                                                   const std::string& spaceGUID,
                                                                   const std::string& token,
                                                                   const std::string* stopAt = nullptr) {
  // No space would ask for "/v2/spaces//apps", which the platform answers with no list at all.
  if (spaceGUID.empty()) return support::Fail(NoSpaceTargetedMessage());
  models::CloudFoundryAppsAPIResponse apps;
  bool first = true;
  bool tooMany = false;
  const auto read = ForEachPage<models::CloudFoundryAppsAPIResponse>(
      apiURL, apiURL + "/v2/spaces/" + kit::http::EscapePathSegment(spaceGUID) + "/apps", token,
      [&](models::CloudFoundryAppsAPIResponse& page) {
        bool found = false;
        for (const auto& app : page.Resources) found = found || (stopAt != nullptr && app.Entity.Name == *stopAt);
        if (first) {
          apps = std::move(page);  // its totals describe the whole list
          first = false;
        } else {
          std::move(page.Resources.begin(), page.Resources.end(), std::back_inserter(apps.Resources));
        }
        tooMany = apps.Resources.size() > kMaxAppsOfSpace;
        return !found && !tooMany;
      });
  if (!read) return support::Fail(detail::ErrorListText({read.error().message}));
  if (tooMany) {
    return support::Fail(
        detail::ErrorListText({"the space lists more than " + std::to_string(kMaxAppsOfSpace) + " apps"}));
  }
  return apps;
}

// getOpenAPIEndpoint: where the app publishes its definition.
support::Expected<DefinitionLookup> OpenAPIEndpoint(const models::CFAppsResource& app, const std::string& apiURL,
                                                    const std::string& token) {
  const auto response = kit::http::Send(detail::AuthorizedRequest(
      "GET", apiURL + "/v2/apps/" + kit::http::EscapePathSegment(app.Metadata.GUID) + "/env", token));
  models::CFEnvResponse env;
  const std::string body = response ? response->body : "";
  const bool failed = !response || !support::json::DecodeInto(body, env);
  // The API can answer an error with a body that decodes as an environment; its error code
  // gives it away.
  if (failed || body.find("error_code") != std::string::npos) {
    models::CFEnvErrorResponse error;
    if (support::json::DecodeInto(body, error)) return support::Fail(FailureColor(ShownText(error.Description)));
    return support::Fail(
        T("There was an error getting '{{.AppName}}'s' URI and OpenAPI URL. \n{{.Error}}",
          {{"AppName", Colorize(ShownText(app.Entity.Name), kBlue)}, {"Error", FailureColor(ShownText(body))}}));
  }
  // An app without a route (a worker) has no host for its definition; its URL then fails the
  // check below instead of failing the whole table.
  const auto& uris = env.ApplicationEnv.VCAPApplication.ApplicationURIs;
  const std::string route = uris.empty() ? "" : uris.front();
  const auto spec = env.EnvironmentJSON.find("OPENAPI_SPEC");
  // A value that is not text names no path.
  if (spec == env.EnvironmentJSON.end() || !spec->second.is_string() || spec->second.get<std::string>().empty()) {
    return DefinitionLookup{};
  }
  DefinitionLookup lookup;
  lookup.url = "https://" + route + spec->second.get<std::string>();
  lookup.answered = isValidEndpoint(*lookup.url);
  return lookup;
}

struct Runtime {
  std::string_view lower;
  std::string_view capitalised;
  std::string_view name;
};

// First match wins: "node" comes before "go", so nodejs_buildpack is Node.
constexpr Runtime kRuntimes[] = {
    {"swift", "Swift", "Swift"},    {"java", "Java", "Java"},       {"node", "Node", "Node"},
    {".net", ".NET", "ASP.NET"},    {"go", "Go", "GO"},             {"php", "Php", "PHP"},
    {"python", "Python", "Python"}, {"ruby", "Ruby", "Ruby"},       {"tomcat", "Tomcat", "Tomcat"},
};

}  // namespace

std::string NoSpaceTargetedMessage() {
  return i18n::TOrEnglish("No space targeted. Use '{{.Command}}' to target a space.",
                              {{"Command", kit::terminal::CommandColor("nimbra target -s SPACE")}});
}

bool isValidEndpoint(const std::string& url) { return detail::AnswersWith200(url); }

cloudFoundryAPI::cloudFoundryAPI(std::string apiURL, std::shared_ptr<OpenAPIValidator> validator)
    : apiURL_(std::move(apiURL)), validator_(std::move(validator)) {}

support::Expected<DefinitionLookup> cloudFoundryAPI::GetAppsOpenAPIURL(const std::string& appName,
                                                                       const std::string& spaceGUID,
                                                                       const std::string& token) {
  const auto apps = AppsOfSpace(apiURL_, spaceGUID, token, &appName);
  if (!apps) return std::unexpected(apps.error());
  for (const auto& app : apps->Resources) {
    if (app.Entity.Name == appName) return OpenAPIEndpoint(app, apiURL_, token);
  }
  return support::Fail(FailureColor(T("{{.APP}} does not exist in this space", {{"APP", appName}})));
}

support::Expected<std::vector<AppRow>> cloudFoundryAPI::GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                                                 const std::string& token) {
  const auto apps = AppsOfSpace(apiURL_, spaceGUID, token);
  if (!apps) return std::unexpected(apps.error());
  std::vector<AppRow> rows;
  if (apps->TotalResults <= 0) return rows;  // the platform counts no apps: nothing is looked up

  rows.reserve(apps->Resources.size());
  for (const auto& app : apps->Resources) {
    auto definition = OpenAPIEndpoint(app, apiURL_, token);
    if (!definition) return std::unexpected(definition.error());
    AppRow row{app.Entity.Name, app.Entity.State, RuntimeOf(app.Entity.Buildpack, app.Entity.DetectedBuildpack),
               std::move(*definition), false};
    // Only a definition that the app names can be judged. The service is asked even when this
    // machine could not reach the URL: the service may reach what this machine cannot.
    if (app.Entity.State == "STARTED" && row.definition.url) {
      const auto verdict = validator_->ValidateOpenAPIDefinitionFromURL(*row.definition.url, token);
      row.valid = verdict && verdict->valid;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

support::Expected<std::vector<AppRow>> cloudFoundryAPI::GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                                                    const std::string& token) {
  auto rows = GetValidatedAppsWithURLs(spaceGUID, token);
  if (rows) {
    for (auto& row : *rows) row.definition = {};
  }
  return rows;
}

std::optional<std::string_view> RuntimeOf(std::string_view buildpack, std::string_view detectedBuildpack) {
  const std::string_view examined = !buildpack.empty() ? buildpack : detectedBuildpack;
  if (examined.empty()) return std::nullopt;
  for (const auto& runtime : kRuntimes) {
    if (examined.find(runtime.lower) != std::string_view::npos ||
        examined.find(runtime.capitalised) != std::string_view::npos) {
      return runtime.name;
    }
  }
  return std::nullopt;
}

}  // namespace plugin::api

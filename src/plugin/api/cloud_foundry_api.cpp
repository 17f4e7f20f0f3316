#include "plugin/api/cloud_foundry_api.hpp"

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/apps_table.hpp"
#include "plugin/api/texts.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/models/cloud_foundry.hpp"

namespace plugin::api {
namespace {

using i18n::T;
using kit::terminal::Colorize;
using kit::terminal::ColorizeBold;

// The apps request shared by the three operations. A failure's text is the error-list text.
support::Expected<models::CloudFoundryAppsAPIResponse> AppsOfSpace(const std::string& apiURL,
                                                                   const std::string& spaceGUID,
                                                                   const std::string& token) {
  const auto response = kit::http::Send(detail::AuthorizedRequest(
      "GET", apiURL + "/v2/spaces/" + kit::http::EscapePathSegment(spaceGUID) + "/apps", token));
  if (!response) return support::Fail(detail::ErrorListText({response.error().message}));
  models::CloudFoundryAppsAPIResponse apps;
  if (auto decoded = support::json::DecodeInto(response->body, apps); !decoded) {
    return support::Fail(detail::ErrorListText({decoded.error().message}));
  }
  return apps;
}

// getOpenAPIEndpoint: the text of the app's definition lookup.
support::Expected<std::string> OpenAPIEndpoint(const models::CFAppsResource& app, const std::string& apiURL,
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
    if (support::json::DecodeInto(body, error)) return support::Fail(ColorizeBold(error.Description, 31));
    return support::Fail(T("There was an error getting '{{.AppName}}'s' URI and OpenAPI URL. \n{{.Error}}",
                           {{"AppName", Colorize(app.Entity.Name, 34)}, {"Error", ColorizeBold(body, 31)}}));
  }
  // An app without a route (a worker) has no host for its definition; its URL then fails the
  // check below instead of failing the whole table.
  const auto& uris = env.ApplicationEnv.VCAPApplication.ApplicationURIs;
  const std::string route = uris.empty() ? "" : uris.front();
  const auto spec = env.EnvironmentJSON.find("OPENAPI_SPEC");
  // A value that is not text names no path.
  if (spec == env.EnvironmentJSON.end() || !spec->second.is_string() || spec->second.get<std::string>().empty()) {
    return T("No OpenAPI path set in environment variable `{{.ENV}}`",
             {{"ENV", ColorizeBold("OPENAPI_SPEC", 34)}});
  }
  const std::string candidate = "https://" + route + spec->second.get<std::string>();
  if (isValidEndpoint(candidate)) return candidate;
  return T("{{.OPENAPIENDPOINT}}", {{"OPENAPIENDPOINT", Colorize(candidate, 31)}});
}

}  // namespace

bool isValidEndpoint(const std::string& url) {
  kit::http::Request request;
  request.url = url;
  kit::http::StreamHandlers handlers;
  handlers.onResponse = [](long, const kit::http::Headers&) { return false; };  // the status is enough
  const auto status = kit::http::SendStreaming(request, handlers);
  return status && *status == 200;
}

cloudFoundryAPI::cloudFoundryAPI(std::string apiURL_, std::shared_ptr<OpenAPIValidator> validator_)
    : apiURL(std::move(apiURL_)), validator(std::move(validator_)) {}

support::Expected<std::string> cloudFoundryAPI::GetAppsOpenAPIURL(const std::string& appName,
                                                                  const std::string& spaceGUID,
                                                                  const std::string& token) {
  const auto apps = AppsOfSpace(apiURL, spaceGUID, token);
  if (!apps) return std::unexpected(apps.error());
  for (const auto& app : apps->Resources) {
    if (app.Entity.Name == appName) return OpenAPIEndpoint(app, apiURL, token);
  }
  return support::Fail(ColorizeBold(T("{{.APP}} does not exist in this space", {{"APP", appName}}), 31));
}

support::Expected<std::string> cloudFoundryAPI::GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                                         const std::string& token) {
  return Table(spaceGUID, token, true);
}

support::Expected<std::string> cloudFoundryAPI::GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                                            const std::string& token) {
  return Table(spaceGUID, token, false);
}

support::Expected<std::string> cloudFoundryAPI::Table(const std::string& spaceGUID, const std::string& token,
                                                      bool withURLs) {
  const auto apps = AppsOfSpace(apiURL, spaceGUID, token);
  if (!apps) return std::unexpected(apps.error());
  if (apps->TotalResults <= 0) return support::Fail(T("There are no apps in this space"));

  std::string table = detail::TableHeader(withURLs);
  for (const auto& app : apps->Resources) {
    const auto endpoint = OpenAPIEndpoint(app, apiURL, token);
    if (!endpoint) return std::unexpected(endpoint.error());
    bool valid = false;
    if (app.Entity.State == "STARTED") {
      const auto verdict = validator->ValidateOpenAPIDefinitionFromURL(*endpoint, token);
      valid = verdict && verdict->valid;
    }
    table += detail::TableRow(detail::TableName(app.Entity.Name), detail::getColorizedState(app.Entity.State),
                              detail::getRuntime(app.Entity.Buildpack, app.Entity.DetectedBuildpack),
                              detail::getCharacter(valid), withURLs ? &*endpoint : nullptr);
  }
  return table;
}

}  // namespace plugin::api

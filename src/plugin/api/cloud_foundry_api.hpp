// The client of the platform's Cloud Foundry v2 API for the apps of one space: where an app
// publishes its OpenAPI definition, and the apps of a space with their readiness. It returns
// records; the commands make the text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/api/openapi_validator.hpp"
#include "support/error.hpp"

namespace plugin::api {

// A space listing more apps than this is refused rather than held: the platform lists a few
// hundred at most, and every page of empty entries would otherwise add records.
inline constexpr std::size_t kMaxAppsOfSpace = 10000;

// Where an app publishes its OpenAPI definition, as its environment says.
struct DefinitionLookup {
  // "https://" + the app's first route + its OPENAPI_SPEC path; none when the app sets no path.
  std::optional<std::string> url;
  bool answered = false;  // a plain GET of `url` was answered with 200
};

// One app of a space: what the list command shows of it.
struct AppRow {
  std::string name;                         // as the platform names it
  std::string state;                        // as the platform gives it: "STARTED", "STOPPED", ...
  std::optional<std::string_view> runtime;  // named by the buildpacks (RuntimeOf); none when unknown
  DefinitionLookup definition;
  bool valid = false;  // started, a definition path set, and the service found the definition valid
};

class CloudFoundryAPI {
 public:
  virtual ~CloudFoundryAPI() = default;

  // Where the app named exactly `appName` publishes its definition.
  virtual support::Expected<DefinitionLookup> GetAppsOpenAPIURL(const std::string& appName,
                                                                const std::string& spaceGUID,
                                                                const std::string& token) = 0;
  // The apps of the space (every page), in the platform's order, each looked up and, when started
  // with a definition path, validated; none for a space without apps.
  virtual support::Expected<std::vector<AppRow>> GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                                          const std::string& token) = 0;
  // The same apps and verdicts for a table without the URL column: each row's `definition` is
  // left empty.
  virtual support::Expected<std::vector<AppRow>> GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                                             const std::string& token) = 0;
};

class cloudFoundryAPI final : public CloudFoundryAPI {
 public:
  // `apiURL`: the API's base URL without a trailing slash; `validator` checks started apps.
  cloudFoundryAPI(std::string apiURL, std::shared_ptr<OpenAPIValidator> validator);

  support::Expected<DefinitionLookup> GetAppsOpenAPIURL(const std::string& appName, const std::string& spaceGUID,
                                                        const std::string& token) override;
  support::Expected<std::vector<AppRow>> GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                                  const std::string& token) override;
  support::Expected<std::vector<AppRow>> GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                                     const std::string& token) override;

 private:
  std::string apiURL_;
  std::shared_ptr<OpenAPIValidator> validator_;
};

// The runtime a buildpack names ("Swift", "Java", "Node", "ASP.NET", "GO", "PHP", "Python",
// "Ruby", "Tomcat"): `buildpack` when set, else `detectedBuildpack`, the first match in that
// order ("node" before "go"); none when the examined text matches nothing or both are empty.
std::optional<std::string_view> RuntimeOf(std::string_view buildpack, std::string_view detectedBuildpack);

// The message for a session without a current space (translated, the host's command in colour).
// Every operation fails with it, before any request, when the space GUID is empty.
std::string NoSpaceTargetedMessage();

// Whether a plain GET of `url` is answered with status 200.
bool isValidEndpoint(const std::string& url);

}  // namespace plugin::api

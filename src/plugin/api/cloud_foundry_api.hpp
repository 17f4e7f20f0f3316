// The client of the platform's Cloud Foundry v2 API for the apps of one space: where an app
// publishes its OpenAPI definition, and the app table of the list command.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "plugin/api/openapi_validator.hpp"
#include "support/error.hpp"

namespace plugin::api {

// A space listing more apps than this is refused rather than held: the platform lists a few
// hundred at most, and every page of empty entries would otherwise add records.
inline constexpr std::size_t kMaxAppsOfSpace = 10000;

class CloudFoundryAPI {
 public:
  virtual ~CloudFoundryAPI() = default;

  // The text of the app's definition lookup: its definition URL, that URL in red when nothing
  // answers it with 200, or the message that the app sets no definition path.
  virtual support::Expected<std::string> GetAppsOpenAPIURL(const std::string& appName, const std::string& spaceGUID,
                                                           const std::string& token) = 0;
  // The printable table of the space's apps (every page), with and without the URL column. A
  // space without apps is an error of kind Empty ("There are no apps in this space").
  virtual support::Expected<std::string> GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                                  const std::string& token) = 0;
  virtual support::Expected<std::string> GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                                     const std::string& token) = 0;
};

class cloudFoundryAPI final : public CloudFoundryAPI {
 public:
  // `apiURL`: the API's base URL without a trailing slash; `validator` checks started apps.
  cloudFoundryAPI(std::string apiURL, std::shared_ptr<OpenAPIValidator> validator);

  support::Expected<std::string> GetAppsOpenAPIURL(const std::string& appName, const std::string& spaceGUID,
                                                   const std::string& token) override;
  support::Expected<std::string> GetValidatedAppsWithURLs(const std::string& spaceGUID,
                                                          const std::string& token) override;
  support::Expected<std::string> GetValidatedAppsWithoutURLs(const std::string& spaceGUID,
                                                             const std::string& token) override;

 private:
  support::Expected<std::string> Table(const std::string& spaceGUID, const std::string& token, bool withURLs);

  std::string apiURL_;
  std::shared_ptr<OpenAPIValidator> validator_;
};

// The message for a session without a current space (translated, the host's command in colour).
// Every operation fails with it, before any request, when the space GUID is empty.
std::string NoSpaceTargetedMessage();

// Whether a plain GET of `url` is answered with status 200.
bool isValidEndpoint(const std::string& url);

}  // namespace plugin::api

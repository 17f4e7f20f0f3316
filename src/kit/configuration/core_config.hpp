// The host configuration store: one view over the host's settings file (the "NX" half) and the
// Cloud Foundry client's file (the "CF" half). Each half loads its file on first use, once;
// getters return copies, setters save the whole file at once. Load and save errors go to the
// error handler given at creation, and the operation goes on with what the record holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/configuration/nx_config.hpp"
#include "kit/configuration/persistor.hpp"
#include "kit/models/models.hpp"

namespace kit::configuration {

class Reader {
 public:
  virtual ~Reader() = default;

  // Settings file.
  virtual NXAPICache APICache() = 0;
  // Whether the cached Target is exactly the Cloud Foundry file's API endpoint.
  virtual bool APICacheValid() = 0;
  virtual std::vector<models::PluginRepo> PluginRepos() = 0;  // none stored: empty
  // The first repository whose name matches under Unicode case folding.
  virtual std::optional<models::PluginRepo> PluginRepo(const std::string& name) = 0;
  virtual std::string Locale() = 0;
  virtual std::string Trace() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual std::int64_t HTTPTimeout() = 0;
  // The stored endpoint, or the host's built-in one while none is stored.
  virtual std::string CLIInfoEndpoint() = 0;
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual bool UsageStatsDisabled() = 0;

  // Cloud Foundry file.
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual bool HasAPIEndpoint() = 0;  // endpoint and API version both set
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  // The stored one, else the loggregator endpoint with its first "loggregator" made "doppler".
  virtual std::string DopplerEndpoint() = 0;
  virtual std::string UaaEndpoint() = 0;
  virtual std::string RoutingAPIEndpoint() = 0;
  virtual std::string AccessToken() = 0;  // "<type> <token>"
  virtual std::string RefreshToken() = 0;
  virtual bool IsLoggedIn() = 0;  // an access token is stored; nothing else is checked
  // The identity decoded from the access token ("" when it cannot be decoded).
  virtual std::string Username() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string SSHOAuthClient() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual models::OrganizationFields OrganizationFields() = 0;
  virtual bool HasOrganization() = 0;  // GUID and name both set
  virtual models::SpaceFields SpaceFields() = 0;
  virtual bool HasSpace() = 0;  // GUID and name both set
};

class ReadWriter : public Reader {
 public:
  // Settings file.
  virtual void SetAPICache(const NXAPICache& cache) = 0;
  virtual void ClearAPICache() = 0;  // empties the region, keeps the target
  virtual void SetPluginRepo(const models::PluginRepo& repo) = 0;  // appends
  // Removes the first repository whose lower-cased name equals the lower-cased `name`.
  virtual void UnSetPluginRepo(const std::string& name) = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual void SetTrace(const std::string& trace) = 0;
  virtual void SetColorEnabled(const std::string& enabled) = 0;
  virtual void SetHTTPTimeout(std::int64_t timeout) = 0;
  virtual void SetCLIInfoEndpoint(const std::string& endpoint) = 0;
  virtual void SetCheckCLIVersionDisabled(bool disabled) = 0;
  virtual void SetUsageStatsDisabled(bool disabled) = 0;

  // Cloud Foundry file.
  virtual void SetAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetAPIVersion(const std::string& version) = 0;
  virtual void SetAuthenticationEndpoint(const std::string& endpoint) = 0;
  virtual void SetLoggregatorEndpoint(const std::string& endpoint) = 0;
  virtual void SetDopplerEndpoint(const std::string& endpoint) = 0;
  virtual void SetUaaEndpoint(const std::string& endpoint) = 0;
  virtual void SetRoutingAPIEndpoint(const std::string& endpoint) = 0;
  virtual void SetAccessToken(const std::string& token) = 0;
  virtual void SetRefreshToken(const std::string& token) = 0;
  virtual void SetSSHOAuthClient(const std::string& client) = 0;
  virtual void SetSSLDisabled(bool disabled) = 0;
  virtual void SetOrganizationFields(const models::OrganizationFields& org) = 0;
  virtual void SetSpaceFields(const models::SpaceFields& space) = 0;
  // Finishes the Cloud Foundry file's first load if due, then makes the next Cloud Foundry
  // operation read the file again. The settings file is not reread.
  virtual void Reload() = 0;
};

// The store over the user's files: the Cloud Foundry file at CFConfigFilePath() and the
// settings file at ConfigFilePath(). A failed Cloud Foundry path lookup (CF_HOME naming no
// folder) goes to `onError` at once; the store is still made, with an empty Cloud Foundry path.
// Nothing is read until the first operation.
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler onError);

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath,
                                                  const std::string& configPath, ErrorHandler onError);

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> configPersistor,
                                                       ErrorHandler onError);

// The same stores, whose Cloud Foundry half waits `cfRereadPause` (not kCFRereadPause) between
// the reads of a file that does not parse: for callers that write unparsable files on purpose
// and need not wait for a host that is rewriting one.
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath, const std::string& configPath,
                                                  ErrorHandler onError, std::chrono::milliseconds cfRereadPause);
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> configPersistor,
                                                       ErrorHandler onError, std::chrono::milliseconds cfRereadPause);

}  // namespace kit::configuration

/*
 * Implements the host store as one object that sends each settings question to its settings half
 * and each Cloud Foundry question to its Cloud Foundry adapter. Every getter passes a small
 * function to Read, which runs it under that half's shared lock and returns a copy. Every setter
 * passes a change to Write, which applies it and saves the whole file under that half's exclusive
 * lock. The factories below only choose persistors and the reread pause, and all of them end in
 * the one constructor.
 */
#include "kit/configuration/core_config.hpp"

#include <algorithm>

#include "kit/configuration/cf_config.hpp"
#include "kit/configuration/config_helpers.hpp"
#include "kit/configuration/endpoints.hpp"
#include "kit/configuration/token_info.hpp"
#include "support/pieces.hpp"
#include "support/text_case.hpp"

namespace kit::configuration {
namespace {

class configRepository final : public ReadWriter {
 public:
  // One error handler serves both halves; cfRereadPause reaches only the Cloud Foundry adapter,
  // since the settings half loads its file once and never rereads it.
  configRepository(std::shared_ptr<Persistor> cfPersistor, std::shared_ptr<Persistor> configPersistor,
                   const ErrorHandler& onError, std::chrono::milliseconds cfRereadPause)
      : nx_(std::move(configPersistor), onError),
        cf_(NewCFConfigAdapterFromPersistor(std::move(cfPersistor), onError, cfRereadPause)) {}

  // Settings file.
  NXAPICache APICache() override {
    return nx_.Read([](const NXConfigData& d) { return NXAPICache{d.Target, d.Region}; });
  }
  // Reads the two files one after the other, each under its own lock, and compares exactly: a
  // cached Target of "api.x" against an endpoint of "api.x/" gives false.
  bool APICacheValid() override { return APICache().Target == APIEndpoint(); }
  std::vector<models::PluginRepo> PluginRepos() override {
    return nx_.Read([](const NXConfigData& d) { return d.PluginRepos.value_or(std::vector<models::PluginRepo>{}); });
  }
  std::optional<models::PluginRepo> PluginRepo(const std::string& name) override {
    return nx_.Read([&](const NXConfigData& d) -> std::optional<models::PluginRepo> {
      if (!d.PluginRepos) return std::nullopt;
      for (const auto& repo : *d.PluginRepos) {
        // Lookup folds case with EqualFold, while UnSetPluginRepo compares ToLower forms; change
        // both together if their matching rules are to stay in step.
        if (support::EqualFold(repo.Name, name)) return repo;
      }
      return std::nullopt;
    });
  }
  std::string Locale() override { return nx_.Read([](const NXConfigData& d) { return d.Locale; }); }
  std::string Trace() override { return nx_.Read([](const NXConfigData& d) { return d.Trace; }); }
  std::string ColorEnabled() override { return nx_.Read([](const NXConfigData& d) { return d.ColorEnabled; }); }
  std::int64_t HTTPTimeout() override { return nx_.Read([](const NXConfigData& d) { return d.HTTPTimeout; }); }
  std::string CLIInfoEndpoint() override {
    return nx_.Read([](const NXConfigData& d) {
      // An empty stored endpoint counts as none, so SetCLIInfoEndpoint("") brings back the
      // built-in default.
      return d.CLIInfoEndpoint.empty() ? std::string(kDefaultCLIInfoEndpoint) : d.CLIInfoEndpoint;
    });
  }
  bool CheckCLIVersionDisabled() override {
    return nx_.Read([](const NXConfigData& d) { return d.CheckCLIVersionDisabled; });
  }
  bool UsageStatsDisabled() override { return nx_.Read([](const NXConfigData& d) { return d.UsageStatsDisabled; }); }

  void SetAPICache(const NXAPICache& cache) override {
    // Target and Region change inside one Write, so the file is saved once with both.
    nx_.Write([&](NXConfigData& d) {
      d.Target = cache.Target;
      d.Region = cache.Region;
    });
  }
  void ClearAPICache() override {
    // Target stays, so APICacheValid can still answer true right after this.
    nx_.Write([](NXConfigData& d) { d.Region.clear(); });
  }
  void SetPluginRepo(const models::PluginRepo& repo) override {
    nx_.Write([&](NXConfigData& d) {
      // A null list is made empty first. There is no duplicate check, so adding a name twice keeps
      // both entries, and PluginRepo returns the earlier one.
      if (!d.PluginRepos) d.PluginRepos.emplace();
      d.PluginRepos->push_back(repo);
    });
  }
  void UnSetPluginRepo(const std::string& name) override {
    // Lower-cased once, outside the lock; each stored name is lower-cased during the search.
    const std::string wanted = support::ToLower(name);
    nx_.Write([&](NXConfigData& d) {
      if (!d.PluginRepos) return;
      auto& repos = *d.PluginRepos;
      const auto found = std::ranges::find_if(
          repos, [&](const models::PluginRepo& repo) { return support::ToLower(repo.Name) == wanted; });
      // Only the first match goes, so a name added twice needs one removal per entry.
      if (found != repos.end()) repos.erase(found);
    });
  }
  void SetLocale(const std::string& v) override {
    nx_.Write([&](NXConfigData& d) { d.Locale = v; });
  }
  void SetTrace(const std::string& v) override {
    nx_.Write([&](NXConfigData& d) { d.Trace = v; });
  }
  void SetColorEnabled(const std::string& v) override {
    nx_.Write([&](NXConfigData& d) { d.ColorEnabled = v; });
  }
  void SetHTTPTimeout(std::int64_t v) override {
    nx_.Write([&](NXConfigData& d) { d.HTTPTimeout = v; });
  }
  void SetCLIInfoEndpoint(const std::string& v) override {
    nx_.Write([&](NXConfigData& d) { d.CLIInfoEndpoint = v; });
  }
  void SetCheckCLIVersionDisabled(bool v) override {
    nx_.Write([&](NXConfigData& d) { d.CheckCLIVersionDisabled = v; });
  }
  void SetUsageStatsDisabled(bool v) override {
    nx_.Write([&](NXConfigData& d) { d.UsageStatsDisabled = v; });
  }

  // Cloud Foundry file.
  std::string APIEndpoint() override { return cf_->Read([](const cfConfigData& d) { return d.Target; }); }
  std::string APIVersion() override { return cf_->Read([](const cfConfigData& d) { return d.APIVersion; }); }
  bool HasAPIEndpoint() override {
    // Both must be non-empty; a file with a target but no API version answers false.
    return cf_->Read([](const cfConfigData& d) { return !d.APIVersion.empty() && !d.Target.empty(); });
  }
  std::string AuthenticationEndpoint() override {
    return cf_->Read([](const cfConfigData& d) { return d.AuthorizationEndpoint; });
  }
  std::string LoggregatorEndpoint() override {
    return cf_->Read([](const cfConfigData& d) { return d.LoggregatorEndPoint; });
  }
  std::string DopplerEndpoint() override {
    // Example: with no doppler endpoint stored and a loggregator of "loggregator.sys.x", the
    // answer is "doppler.sys.x"; only the first "loggregator" is replaced.
    return cf_->Read([](const cfConfigData& d) {
      if (!d.DopplerEndPoint.empty()) return d.DopplerEndPoint;
      // Older files know only the loggregator; its doppler sits at the matching host name.
      return support::ReplaceFirst(d.LoggregatorEndPoint, "loggregator", "doppler");
    });
  }
  std::string UaaEndpoint() override { return cf_->Read([](const cfConfigData& d) { return d.UaaEndpoint; }); }
  std::string RoutingAPIEndpoint() override {
    return cf_->Read([](const cfConfigData& d) { return d.RoutingAPIEndpoint; });
  }
  std::string AccessToken() override { return cf_->Read([](const cfConfigData& d) { return d.AccessToken; }); }
  std::string RefreshToken() override { return cf_->Read([](const cfConfigData& d) { return d.RefreshToken; }); }
  // Only emptiness is checked, so an expired or malformed token still counts as logged in.
  bool IsLoggedIn() override { return !AccessToken().empty(); }
  // Username, UserEmail and UserGUID each read and decode the token on their own; reading all
  // three can mix two tokens if a write lands between the calls.
  std::string Username() override { return DecodeTokenInfo(AccessToken()).Username; }
  std::string UserEmail() override { return DecodeTokenInfo(AccessToken()).UserEmail; }
  std::string UserGUID() override { return DecodeTokenInfo(AccessToken()).UserGUID; }
  std::string SSHOAuthClient() override {
    return cf_->Read([](const cfConfigData& d) { return d.SSHOAuthClient; });
  }
  bool IsSSLDisabled() override { return cf_->Read([](const cfConfigData& d) { return d.SSLDisabled; }); }
  models::OrganizationFields OrganizationFields() override {
    return cf_->Read([](const cfConfigData& d) { return d.OrganizationFields; });
  }
  bool HasOrganization() override {
    return cf_->Read([](const cfConfigData& d) {
      return !d.OrganizationFields.GUID.empty() && !d.OrganizationFields.Name.empty();
    });
  }
  models::SpaceFields SpaceFields() override {
    return cf_->Read([](const cfConfigData& d) { return d.SpaceFields; });
  }
  bool HasSpace() override {
    return cf_->Read([](const cfConfigData& d) { return !d.SpaceFields.GUID.empty() && !d.SpaceFields.Name.empty(); });
  }

  void SetAPIEndpoint(const std::string& v) override {
    // Each setter saves the whole Cloud Foundry file. Setting the endpoint and then the API
    // version takes two saves, and HasAPIEndpoint called between them sees only the first.
    cf_->Write([&](cfConfigData& d) { d.Target = v; });
  }
  void SetAPIVersion(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.APIVersion = v; });
  }
  void SetAuthenticationEndpoint(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.AuthorizationEndpoint = v; });
  }
  void SetLoggregatorEndpoint(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.LoggregatorEndPoint = v; });
  }
  void SetDopplerEndpoint(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.DopplerEndPoint = v; });
  }
  void SetUaaEndpoint(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.UaaEndpoint = v; });
  }
  void SetRoutingAPIEndpoint(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.RoutingAPIEndpoint = v; });
  }
  void SetAccessToken(const std::string& v) override {
    // The token is stored as given; Username and the other identity getters decode it again on
    // each call.
    cf_->Write([&](cfConfigData& d) { d.AccessToken = v; });
  }
  void SetRefreshToken(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.RefreshToken = v; });
  }
  void SetSSHOAuthClient(const std::string& v) override {
    cf_->Write([&](cfConfigData& d) { d.SSHOAuthClient = v; });
  }
  void SetSSLDisabled(bool v) override {
    cf_->Write([&](cfConfigData& d) { d.SSLDisabled = v; });
  }
  void SetOrganizationFields(const models::OrganizationFields& org) override {
    cf_->Write([&](cfConfigData& d) { d.OrganizationFields = org; });
  }
  void SetSpaceFields(const models::SpaceFields& space) override {
    cf_->Write([&](cfConfigData& d) { d.SpaceFields = space; });
  }
  // Only the Cloud Foundry half is reloaded; settings changed on disk by another process stay
  // unseen until a new store is made.
  void Reload() override { cf_->Reload(); }

 private:
  // Owned by value and constructed before cf_, matching the initializer order.
  nxConfigRepository nx_;
  std::unique_ptr<cfConfigAdapter> cf_;
};

}  // namespace

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> configPersistor,
                                                       ErrorHandler onError, std::chrono::milliseconds cfRereadPause) {
  return std::make_shared<configRepository>(std::move(cfPersistor), std::move(configPersistor), onError,
                                            cfRereadPause);
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::shared_ptr<Persistor> cfPersistor,
                                                       std::shared_ptr<Persistor> configPersistor,
                                                       ErrorHandler onError) {
  // The overloads without a pause differ from the longer ones only by passing kCFRereadPause.
  return NewCoreConfigFromPersistor(std::move(cfPersistor), std::move(configPersistor), std::move(onError),
                                    kCFRereadPause);
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath, const std::string& configPath,
                                                  ErrorHandler onError, std::chrono::milliseconds cfRereadPause) {
  // The Cloud Foundry file gets a CFDiskPersistor and the settings file a plain DiskPersistor.
  return NewCoreConfigFromPersistor(std::make_shared<CFDiskPersistor>(cfConfigPath),
                                    std::make_shared<DiskPersistor>(configPath), std::move(onError), cfRereadPause);
}

std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cfConfigPath,
                                                  const std::string& configPath, ErrorHandler onError) {
  return NewCoreConfigFromPath(cfConfigPath, configPath, std::move(onError), kCFRereadPause);
}

std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler onError) {
  std::string cfPath;
  // A failed lookup leaves cfPath empty and the store is still built. onError is called here
  // before it is moved into the store below, so this order must stay.
  if (auto found = CFConfigFilePath(); found) {
    cfPath = std::move(*found);
  } else {
    onError(found.error());
  }
  // ConfigFilePath returns a plain string, so only the Cloud Foundry path can be empty here.
  return NewCoreConfigFromPath(cfPath, ConfigFilePath(), std::move(onError));
}

}  // namespace kit::configuration

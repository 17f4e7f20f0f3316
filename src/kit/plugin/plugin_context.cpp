#include "kit/plugin/plugin_context.hpp"

#include <cstdlib>

#include "kit/configuration/config_helpers.hpp"

namespace kit::plugin {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class pluginContext final : public PluginContext {
 public:
  pluginContext(std::string pluginPath, std::shared_ptr<configuration::ReadWriter> coreConfig)
      : coreConfig_(std::move(coreConfig)), pluginPath_(std::move(pluginPath)) {}

  std::string APIEndpoint() override { return coreConfig_->APIEndpoint(); }
  std::string APIVersion() override { return coreConfig_->APIVersion(); }
  std::string AccessToken() override { return coreConfig_->AccessToken(); }
  std::string AuthenticationEndpoint() override { return coreConfig_->AuthenticationEndpoint(); }
  std::string ColorEnabled() override {
    // The file is read first, so its errors surface even when the variable decides.
    return overridden(coreConfig_->ColorEnabled(), "NIMBRA_COLOR");
  }
  std::string CommandNamespace() override { return env("NIMBRA_PLUGIN_NAMESPACE"); }
  models::Organization CurrentOrg() override { return models::Organization{coreConfig_->OrganizationFields()}; }
  models::Space CurrentSpace() override { return models::Space{coreConfig_->SpaceFields()}; }
  std::string DopplerEndpoint() override { return coreConfig_->DopplerEndpoint(); }
  int HTTPTimeout() override { return coreConfig_->HTTPTimeout(); }
  bool HasAPIEndpoint() override { return coreConfig_->HasAPIEndpoint(); }
  bool HasOrganization() override { return coreConfig_->HasOrganization(); }
  bool HasSpace() override { return coreConfig_->HasSpace(); }
  bool IsLoggedIn() override { return coreConfig_->IsLoggedIn(); }
  bool IsSSLDisabled() override { return coreConfig_->IsSSLDisabled(); }
  std::string Locale() override { return coreConfig_->Locale(); }
  std::string LoggregatorEndpoint() override { return coreConfig_->LoggregatorEndpoint(); }
  PluginConfig* GetPluginConfig() override { return pluginConfig_.get(); }
  std::string PluginDirectory() override { return pluginPath_; }
  std::pair<std::string, std::optional<std::string>> RefreshAccessToken() override {
    // The refresher joins the context together with the plugin's settings file.
    return {std::string(), std::string(kNoTokenRefresher)};
  }
  std::string Region() override { return coreConfig_->APICache().Region; }
  std::string Trace() override { return overridden(coreConfig_->Trace(), "NIMBRA_TRACE"); }
  std::string UaaEndpoint() override { return coreConfig_->UaaEndpoint(); }
  std::string UserEmail() override { return coreConfig_->UserEmail(); }
  std::string UserGUID() override { return coreConfig_->UserGUID(); }
  std::string Username() override { return coreConfig_->Username(); }

 private:
  // A non-empty environment variable wins over the stored value.
  static std::string overridden(std::string stored, const char* variable) {
    std::string value = env(variable);
    return value.empty() ? stored : value;
  }

  std::shared_ptr<configuration::ReadWriter> coreConfig_;
  std::shared_ptr<PluginConfig> pluginConfig_;  // the plugin's settings file, once it is built
  std::string pluginPath_;
};

}  // namespace

std::unique_ptr<PluginContext> NewPluginContext(const std::string& pluginName,
                                                std::shared_ptr<configuration::ReadWriter> store) {
  return std::make_unique<pluginContext>(configuration::PluginDir(pluginName), std::move(store));
}

}  // namespace kit::plugin

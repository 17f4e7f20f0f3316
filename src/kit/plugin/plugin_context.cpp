/*
 * Implements the plugin context handed to a plugin's Run. An internal class answers each session
 * question by forwarding it to the shared host configuration store, while the plugin's directory
 * and its config are fixed at construction. Store reads go through store(), which makes the first
 * read load the settings file, so a configuration error surfaces on whichever read comes first.
 * Colour and trace settings can be overridden by environment variables, and the command namespace
 * comes from the environment alone. Token refresh goes through a token refresher built over the
 * same store.
 */
#include "kit/plugin/plugin_context.hpp"

#include <atomic>
#include <cstdlib>

#include "kit/configuration/config_helpers.hpp"
#include "kit/plugin/plugin_config.hpp"
#include "kit/token_refresher/token_refresher.hpp"

namespace kit::plugin {
namespace {

// An unset variable and an empty one both come back as "", so callers cannot tell them apart.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class pluginContext final : public PluginContext {
 public:
  // Members are initialised in declaration order, not in this list's order. pluginConfig_ reads
  // the pluginPath parameter before pluginPath_ moves from it, and tokenRefresher_ uses
  // coreConfig_, which is already set because it is declared first.
  pluginContext(std::string pluginPath, std::shared_ptr<configuration::ReadWriter> coreConfig)
      : coreConfig_(std::move(coreConfig)),
        pluginConfig_(NewPluginConfig(pluginPath)),
        pluginPath_(std::move(pluginPath)),
        tokenRefresher_(token_refresher::NewTokenRefresher(coreConfig_, rest::Client{})) {}

  std::string APIEndpoint() override { return store().APIEndpoint(); }
  std::string APIVersion() override { return store().APIVersion(); }
  std::string AccessToken() override { return store().AccessToken(); }
  std::string AuthenticationEndpoint() override { return store().AuthenticationEndpoint(); }
  std::string ColorEnabled() override {
    // The file is read first, so its errors surface even when the variable decides.
    return overridden(store().ColorEnabled(), "NIMBRA_COLOR");
  }
  // Read from the environment only, so this value never triggers the settings load.
  std::string CommandNamespace() override { return env("NIMBRA_PLUGIN_NAMESPACE"); }
  models::Organization CurrentOrg() override { return models::Organization{store().OrganizationFields()}; }
  models::Space CurrentSpace() override { return models::Space{store().SpaceFields()}; }
  std::string DopplerEndpoint() override { return store().DopplerEndpoint(); }
  std::int64_t HTTPTimeout() override { return store().HTTPTimeout(); }
  bool HasAPIEndpoint() override { return store().HasAPIEndpoint(); }
  bool HasOrganization() override { return store().HasOrganization(); }
  bool HasSpace() override { return store().HasSpace(); }
  bool IsLoggedIn() override { return store().IsLoggedIn(); }
  bool IsSSLDisabled() override { return store().IsSSLDisabled(); }
  std::string Locale() override { return store().Locale(); }
  std::string LoggregatorEndpoint() override { return store().LoggregatorEndpoint(); }
  PluginConfig* GetPluginConfig() override { return pluginConfig_.get(); }
  std::string PluginDirectory() override { return pluginPath_; }
  std::pair<std::string, std::optional<std::string>> RefreshAccessToken() override {
    (void)store();  // a broken settings file ends the command here too
    auto tokens = tokenRefresher_->RefreshAuthToken();
    // On failure the token is empty and the second element carries the refresher's error message;
    // on success the message is absent.
    if (!tokens) return {std::string(), tokens.error().message};
    return {tokens->AccessToken, std::nullopt};
  }
  std::string Region() override { return store().APICache().Region; }
  // As with ColorEnabled, the stored value is read before the variable is consulted.
  std::string Trace() override { return overridden(store().Trace(), "NIMBRA_TRACE"); }
  std::string UaaEndpoint() override { return store().UaaEndpoint(); }
  std::string UserEmail() override { return store().UserEmail(); }
  std::string UserGUID() override { return store().UserGUID(); }
  std::string Username() override { return store().Username(); }

 private:
  // The first answer from the store also loads the settings file, so that a broken settings file
  // ends every command with the configuration error, whichever value the command reads first.
  configuration::ReadWriter& store() {
    // exchange returns the previous value, so only the first caller sees false and triggers the
    // load. The flag is set before the read, so a read that fails is not retried by later calls.
    if (!settingsLoaded_.exchange(true)) (void)coreConfig_->Locale();
    return *coreConfig_;
  }

  // A non-empty environment variable wins over the stored value.
  static std::string overridden(std::string stored, const char* variable) {
    std::string value = env(variable);
    return value.empty() ? stored : value;
  }

  std::shared_ptr<configuration::ReadWriter> coreConfig_;
  std::unique_ptr<PluginConfig> pluginConfig_;
  std::string pluginPath_;
  std::unique_ptr<token_refresher::TokenRefresher> tokenRefresher_;  // shares the store
  std::atomic<bool> settingsLoaded_{false};
};

}  // namespace

std::unique_ptr<PluginContext> NewPluginContext(const std::string& pluginName,
                                                std::shared_ptr<configuration::ReadWriter> store) {
  return std::make_unique<pluginContext>(configuration::PluginDir(pluginName), std::move(store));
}

}  // namespace kit::plugin

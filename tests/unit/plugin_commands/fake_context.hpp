// A plugin context with settable answers, for tests of commands and dispatch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kit/plugin/plugin.hpp"

namespace testsupport {

// Every PluginContext method answers from a public field or a fixed empty, zero or null value, so
// a test changes the context just by assigning fields.
class FakeContext : public kit::plugin::PluginContext {
 public:
  bool loggedIn = true;
  std::string apiEndpoint = "https://api.example.test";
  // A lowercase scheme, which the startCommand test shows coming out capitalised in the access
  // value.
  std::string accessToken = "bearer token";
  std::string userGuid = "user-guid";
  // Value-initialised, so org and space have empty GUIDs and HasOrganization and HasSpace answer
  // false until a test fills them.
  kit::models::Organization org{};
  kit::models::Space space{};
  // Called by IsLoggedIn first: lets a test raise what a corrupt host file raises.
  std::function<void()> onIsLoggedIn;

  std::string APIEndpoint() override { return apiEndpoint; }
  std::string APIVersion() override { return ""; }
  std::string AccessToken() override { return accessToken; }
  std::string AuthenticationEndpoint() override { return ""; }
  std::string ColorEnabled() override { return ""; }
  std::string CommandNamespace() override { return ""; }
  kit::models::Organization CurrentOrg() override { return org; }
  kit::models::Space CurrentSpace() override { return space; }
  std::string DopplerEndpoint() override { return ""; }
  std::int64_t HTTPTimeout() override { return 0; }
  // Derived from the fields rather than stored, so clearing apiEndpoint also makes HasAPIEndpoint
  // false.
  bool HasAPIEndpoint() override { return !apiEndpoint.empty(); }
  bool HasOrganization() override { return !org.fields.GUID.empty(); }
  bool HasSpace() override { return !space.fields.GUID.empty(); }
  bool IsLoggedIn() override {
    // The hook runs before loggedIn is read; if it throws, IsLoggedIn returns nothing and the
    // exception reaches the command under test.
    if (onIsLoggedIn) onIsLoggedIn();
    return loggedIn;
  }
  bool IsSSLDisabled() override { return false; }
  std::string Locale() override { return ""; }
  std::string LoggregatorEndpoint() override { return ""; }
  kit::plugin::PluginConfig* GetPluginConfig() override { return nullptr; }
  std::string PluginDirectory() override { return ""; }
  // An empty first value and no second value.
  std::pair<std::string, std::optional<std::string>> RefreshAccessToken() override { return {"", std::nullopt}; }
  std::string Region() override { return ""; }
  std::string Trace() override { return ""; }
  std::string UaaEndpoint() override { return ""; }
  std::string UserEmail() override { return ""; }
  std::string UserGUID() override { return userGuid; }
  std::string Username() override { return ""; }
};

}  // namespace testsupport

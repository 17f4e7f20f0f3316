// The Cloud Foundry client's file (.cf/config.json), on any bytes, through the store's public
// operations: the endpoints, the tokens and the identity decoded from the access token, the
// organisation and the space. Besides not crashing: whatever the store read, saving it and
// reading the saved file again gives back the same values, and what it saved is JSON.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "host_home.hpp"
#include "support/json.hpp"

namespace {

// Every value of the Cloud Foundry half, as one text.
std::string Snapshot(kit::configuration::ReadWriter& store) {
  std::string out;
  for (const auto& text : {store.APIEndpoint(), store.APIVersion(), store.AuthenticationEndpoint(),
                           store.LoggregatorEndpoint(), store.DopplerEndpoint(), store.UaaEndpoint(),
                           store.RoutingAPIEndpoint(), store.AccessToken(), store.RefreshToken(), store.Username(),
                           store.UserEmail(), store.UserGUID(), store.SSHOAuthClient()}) {
    out += text + '\n';
  }
  const auto org = store.OrganizationFields();
  const auto& quota = org.QuotaDefinition;
  out += org.GUID + '\n' + org.Name + '\n' + quota.GUID + '\n' + quota.Name + '\n';
  for (const auto& number : {std::to_string(quota.MemoryLimitInMB), std::to_string(quota.InstanceMemoryLimitInMB),
                            std::to_string(quota.RoutesLimit), std::to_string(quota.ServicesLimit),
                            std::to_string(quota.AppInstanceLimit)}) {
    out += number + ' ';
  }
  const auto space = store.SpaceFields();
  out += '\n' + space.GUID + '\n' + space.Name + '\n';
  for (const bool flag : {store.HasAPIEndpoint(), store.IsLoggedIn(), store.IsSSLDisabled(),
                          quota.NonBasicServicesAllowed, store.HasOrganization(), space.AllowSSH, store.HasSpace()}) {
    out += flag ? '1' : '0';
  }
  return out;
}

// The store over the home's files, as the command path opens it but for one thing: a file that
// does not parse is read again at once, not 100 ms apart. No host rewrites these files, and most
// inputs do not parse.
std::shared_ptr<kit::configuration::ReadWriter> OpenStore(const fuzz::HostHome& home) {
  return kit::configuration::NewCoreConfigFromPath(
      home.CFFile(), home.SettingsFile(),
      [](const support::Error& error) { FUZZ_CHECK(!error.message.empty(), "a store error without a text"); },
      std::chrono::milliseconds{0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::HostHome home;
  home.Reset(home.CFFile(), fuzz::AsText(data, size));

  const auto store = OpenStore(home);
  const std::string read = Snapshot(*store);
  store->SetSSLDisabled(store->IsSSLDisabled());  // saves the whole record as it stands

  FUZZ_CHECK(support::json::Parse(fuzz::ReadFile(home.CFFile())).has_value(),
             "the saved Cloud Foundry file is not JSON");
  FUZZ_CHECK(Snapshot(*OpenStore(home)) == read, "the Cloud Foundry values changed when saved and read again");
  return 0;
}

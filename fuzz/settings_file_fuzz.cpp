// The host's settings file (.nimbra/config.json), on any bytes, through the store's public
// operations. Besides not crashing: whatever the store read, saving it and reading the saved
// file again gives back the same values, and what it saved is JSON.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "host_home.hpp"
#include "support/json.hpp"

namespace {

// Every value of the settings half, as one text.
std::string Snapshot(kit::configuration::ReadWriter& store) {
  std::string out;
  const auto cache = store.APICache();
  out += cache.Target + '\n' + cache.Region + '\n';
  for (const auto& repo : store.PluginRepos()) out += repo.Name + '\t' + repo.URL + '\n';
  if (const auto repo = store.PluginRepo("CF-Community")) out += "found " + repo->URL + '\n';
  out += store.Locale() + '\n' + store.Trace() + '\n' + store.ColorEnabled() + '\n';
  out += std::to_string(store.HTTPTimeout()) + '\n' + store.CLIInfoEndpoint() + '\n';
  out += std::to_string(store.CheckCLIVersionDisabled()) + std::to_string(store.UsageStatsDisabled());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::HostHome home;
  home.Reset(home.SettingsFile(), fuzz::AsText(data, size));

  const auto store = fuzz::OpenStore();
  const std::string read = Snapshot(*store);
  store->SetLocale(store->Locale());  // saves the whole record as it stands

  std::error_code error;
  FUZZ_CHECK(std::filesystem::is_regular_file(home.SettingsFile(), error), "the settings file is gone");
  FUZZ_CHECK(support::json::Parse(fuzz::ReadFile(home.SettingsFile())).has_value(),
             "the saved settings file is not JSON");
  FUZZ_CHECK(Snapshot(*fuzz::OpenStore()) == read, "the settings changed when saved and read again");
  return 0;
}

// The host's settings file (<ConfigDir>/config.json) and its half of the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/configuration/file_record.hpp"
#include "kit/configuration/persistor.hpp"
#include "kit/models/models.hpp"

namespace kit::configuration {

// The endpoint for which the region was cached; plain top-level keys in the file.
struct NXAPICache {
  std::string Target;
  std::string Region;
};

struct NXConfigData {
  std::string Target;
  std::string Region;
  std::optional<std::vector<models::PluginRepo>> PluginRepos;  // nullopt: null in the file
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  std::int64_t HTTPTimeout = 0;
  std::string CLIInfoEndpoint;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
};

}  // namespace kit::configuration

template <>
struct support::json::Binding<kit::configuration::NXConfigData> {
  using R = kit::configuration::NXConfigData;
  static constexpr std::string_view name = "NXConfigData";
  static constexpr auto fields = std::tuple{
      Field{"Target", &R::Target},
      Field{"Region", &R::Region},
      Field{"PluginRepos", &R::PluginRepos},
      Field{"Locale", &R::Locale},
      Field{"Trace", &R::Trace},
      Field{"ColorEnabled", &R::ColorEnabled},
      Field{"HTTPTimeout", &R::HTTPTimeout},
      Field{"CLIInfoEndpoint", &R::CLIInfoEndpoint},
      Field{"CheckCLIVersionDisabled", &R::CheckCLIVersionDisabled},
      Field{"UsageStatsDisabled", &R::UsageStatsDisabled}};
};
// Compiled once, in nx_config.cpp.
SDKGEN_JSON_CODEC(extern, kit::configuration::NXConfigData);

namespace kit::configuration {

// The settings half: loads the file on first use (a missing file is created with the default
// plugin repository), and saves the whole record after every change.
class nxConfigRepository final : public FileRecord<NXConfigData> {
 public:
  nxConfigRepository(std::shared_ptr<Persistor> persistor, ErrorHandler onError);

 private:
  void load(NXConfigData& data) override;
};

}  // namespace kit::configuration

// The host's settings file (<ConfigDir>/config.json) and its half of the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/configuration/lazy_record.hpp"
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

namespace kit::configuration {

// The settings half: loads the file on first use (a missing file is created with the default
// plugin repository), and saves the whole record after every change.
class nxConfigRepository {
 public:
  nxConfigRepository(std::shared_ptr<Persistor> persistor, ErrorHandler onError);

  template <class F>
  auto Read(F&& read) {
    return record_.Read(std::forward<F>(read));
  }

  // Applies the change, then saves the whole record; a save error goes to the handler.
  template <class F>
  void Write(F&& change) {
    record_.Write([&](NXConfigData& data) {
      std::forward<F>(change)(data);
      if (auto saved = persistor_->Save(data); !saved) onError_(saved.error());
    });
  }

 private:
  void load(NXConfigData& data);

  std::shared_ptr<Persistor> persistor_;
  ErrorHandler onError_;
  LazyRecord<NXConfigData> record_;
};

}  // namespace kit::configuration

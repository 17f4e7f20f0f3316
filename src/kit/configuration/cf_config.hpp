// The Cloud Foundry client's configuration file (format version 3) and its half of the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/configuration/file_record.hpp"
#include "kit/configuration/persistor.hpp"
#include "kit/models/models.hpp"

namespace kit::configuration {

// The file's record; the organisation and space are the kit's records, in the file's form.
struct cfConfigData {
  std::int64_t ConfigVersion = 0;
  std::string Target;
  std::string APIVersion;
  std::string AuthorizationEndpoint;
  std::string LoggregatorEndPoint;
  std::string DopplerEndPoint;
  std::string UaaEndpoint;
  std::string RoutingAPIEndpoint;
  std::string AccessToken;
  std::string UAAOAuthClient;
  std::string UAAOAuthClientSecret;
  std::string SSHOAuthClient;
  std::string RefreshToken;
  models::OrganizationFields OrganizationFields;
  models::SpaceFields SpaceFields;
  bool SSLDisabled = false;
  std::uint64_t AsyncTimeout = 0;
  std::string Trace;
  std::string ColorEnabled;
  std::string Locale;
  std::optional<std::vector<models::PluginRepo>> PluginRepos;  // nullopt: null in the file
  std::string MinCLIVersion;
  std::string MinRecommendedCLIVersion;
};

// The only version this store reads; a file of another version counts as empty.
inline constexpr std::int64_t kCFConfigVersion = 3;

// The wait before a file that did not parse is read again: long enough for the host to finish
// rewriting it in place.
inline constexpr std::chrono::milliseconds kCFRereadPause{100};

}  // namespace kit::configuration

template <>
struct support::json::Binding<kit::configuration::cfConfigData> {
  using R = kit::configuration::cfConfigData;
  static constexpr std::string_view name = "Data";
  static constexpr auto fields = std::tuple{
      Field{"ConfigVersion", &R::ConfigVersion},
      Field{"Target", &R::Target},
      Field{"APIVersion", &R::APIVersion},
      Field{"AuthorizationEndpoint", &R::AuthorizationEndpoint},
      Field{"LoggregatorEndPoint", &R::LoggregatorEndPoint},
      Field{"DopplerEndPoint", &R::DopplerEndPoint},
      Field{"UaaEndpoint", &R::UaaEndpoint},
      Field{"RoutingAPIEndpoint", &R::RoutingAPIEndpoint},
      Field{"AccessToken", &R::AccessToken},
      Field{"UAAOAuthClient", &R::UAAOAuthClient},
      Field{"UAAOAuthClientSecret", &R::UAAOAuthClientSecret},
      Field{"SSHOAuthClient", &R::SSHOAuthClient},
      Field{"RefreshToken", &R::RefreshToken},
      Field{"OrganizationFields", &R::OrganizationFields},
      Field{"SpaceFields", &R::SpaceFields},
      Field{"SSLDisabled", &R::SSLDisabled},
      Field{"AsyncTimeout", &R::AsyncTimeout},
      Field{"Trace", &R::Trace},
      Field{"ColorEnabled", &R::ColorEnabled},
      Field{"Locale", &R::Locale},
      Field{"PluginRepos", &R::PluginRepos},
      Field{"MinCLIVersion", &R::MinCLIVersion},
      Field{"MinRecommendedCLIVersion", &R::MinRecommendedCLIVersion}};
};
// Compiled once, in cf_config.cpp.
SDKGEN_JSON_CODEC(extern, kit::configuration::cfConfigData);

namespace kit::configuration {

// The Cloud Foundry file on disk: like DiskPersistor, but reading first makes sure the file's
// folder exists (mode 0700, missing parents too), as the Cloud Foundry client does.
class CFDiskPersistor : public DiskPersistor {
 public:
  using DiskPersistor::DiskPersistor;
  support::Expected<Reading> ReadStamped() override;
};

// One reading of the Cloud Foundry file. The first operation loads it: a file of another
// version counts as empty (and is left as it is); a missing, unreadable or malformed file is
// rewritten with the record as it stands, a malformed one after its bytes are kept aside as
// "config.json.corrupt" (see DiskPersistor::KeepAside); a permission error, or a FIFO or device
// in the file's place, goes to the handler. A file that does not parse is read again first, up
// to three times `rereadPause` apart, since the host may be rewriting it in place: only one that
// stays the same (stamp and bytes) and unparsable counts as malformed; one that keeps changing is
// left alone and its parse error goes to the handler.
class cfConfigReader final : public FileRecord<cfConfigData> {
 public:
  // A file missing at this moment gives the record the community plugin repository.
  cfConfigReader(std::shared_ptr<Persistor> persistor, ErrorHandler onError,
                 std::chrono::milliseconds rereadPause = kCFRereadPause);

 private:
  void load(cfConfigData& data) override;
  support::Status save(cfConfigData& data) override;  // always as version 3
  static cfConfigData defaults(Persistor& persistor);

  std::chrono::milliseconds rereadPause_;
};

// The Cloud Foundry half: the reader in use, replaced by Reload.
class cfConfigAdapter {
 public:
  // Each reader waits `rereadPause` between the reads of a file that does not parse.
  cfConfigAdapter(std::shared_ptr<Persistor> persistor, ErrorHandler errHandler,
                  std::chrono::milliseconds rereadPause = kCFRereadPause);

  template <class F>
  auto Read(F&& read) {
    return current()->Read(std::forward<F>(read));
  }

  template <class F>
  void Write(F&& change) {
    current()->Write(std::forward<F>(change));
  }

  // Finishes the current reader's load if it has not run, then starts a fresh reader so that
  // the next operation reads the file again.
  void Reload();

 private:
  std::shared_ptr<cfConfigReader> current();

  std::shared_ptr<Persistor> persistor_;
  ErrorHandler errHandler_;
  std::chrono::milliseconds rereadPause_;
  std::mutex readerMutex_;
  std::shared_ptr<cfConfigReader> reader_;
};

// The adapter over `persistor`, reporting to `errHandler`.
std::unique_ptr<cfConfigAdapter> NewCFConfigAdapterFromPersistor(
    std::shared_ptr<Persistor> persistor, ErrorHandler errHandler,
    std::chrono::milliseconds rereadPause = kCFRereadPause);

}  // namespace kit::configuration

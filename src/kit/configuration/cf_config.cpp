#include "kit/configuration/cf_config.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include "kit/configuration/endpoints.hpp"
#include "support/files.hpp"

namespace kit::configuration {
namespace {

constexpr int kRereads = 3;

bool isPermissionError(const support::Error& error) { return error.code == EACCES || error.code == EPERM; }

// A FIFO or a device where the file should be (see support::ReadRegularFile): not ours to replace.
bool isNotRegularFile(const support::Error& error) { return error.code == ENODEV; }

}  // namespace

support::Expected<Reading> CFDiskPersistor::ReadStamped() {
  auto made = support::MakeDirectories(support::JoinPath(FilePath(), ".."), 0700);
  if (!made) return std::unexpected(made.error());
  return DiskPersistor::ReadStamped();
}

cfConfigReader::cfConfigReader(std::shared_ptr<Persistor> persistor, ErrorHandler onError,
                               std::chrono::milliseconds rereadPause)
    : FileRecord(persistor, std::move(onError), defaults(*persistor)), rereadPause_(rereadPause) {}

cfConfigData cfConfigReader::defaults(Persistor& persistor) {
  cfConfigData data;
  data.UAAOAuthClient = "cf";
  data.UAAOAuthClientSecret = "";
  if (!persistor.Exists()) {
    data.PluginRepos = std::vector<models::PluginRepo>{
        {std::string(kCFCommunityPluginRepoName), std::string(kCFCommunityPluginRepoURL)}};
  }
  return data;
}

void cfConfigReader::load(cfConfigData& data) {
  const cfConfigData initial = data;
  auto reading = persistor_->ReadStamped();
  support::Status parsed = reading ? support::json::DecodeInto(reading->bytes, data, support::json::MemoryBound::None)
                                   : support::Status(std::unexpected(reading.error()));
  // Half a file may be a file that the host is rewriting in place at this moment: it is read
  // again before it counts as malformed, which would cost the user's login.
  bool changed = false;
  for (int attempt = 0; attempt < kRereads && !parsed && reading; ++attempt) {
    std::this_thread::sleep_for(rereadPause_);
    auto again = persistor_->ReadStamped();
    if (!again) {
      changed = true;
      continue;
    }
    changed = changed || again->stamp != reading->stamp || again->bytes != reading->bytes;
    data = initial;
    parsed = support::json::DecodeInto(again->bytes, data, support::json::MemoryBound::None);
    reading = std::move(again);
  }
  if (!parsed && changed) {
    // Still being written: not ours to replace. The next run reads it again.
    data = initial;
    onError_(parsed.error());
    return;
  }
  if (parsed) {
    // Another version's layout is not ours to interpret; the file stays for the client that
    // wrote it.
    if (data.ConfigVersion != kCFConfigVersion) data = cfConfigData{};
    return;
  }
  if (isPermissionError(parsed.error()) || isNotRegularFile(parsed.error())) {
    onError_(parsed.error());
    return;
  }
  // The rewrite drops whatever the record could not take in (the user's login among it), so
  // the bytes read are kept beside the file first; without that copy the file stays as it is.
  if (reading) {
    if (auto kept = persistor_->KeepAside(reading->bytes); !kept) {
      onError_(kept.error());
      return;
    }
  }
  if (auto saved = save(data); !saved) onError_(saved.error());
}

support::Status cfConfigReader::save(cfConfigData& data) {
  data.ConfigVersion = kCFConfigVersion;
  return persistor_->Save(data);
}

cfConfigAdapter::cfConfigAdapter(std::shared_ptr<Persistor> persistor, ErrorHandler errHandler,
                                 std::chrono::milliseconds rereadPause)
    : persistor_(std::move(persistor)),
      errHandler_(std::move(errHandler)),
      rereadPause_(rereadPause),
      reader_(std::make_shared<cfConfigReader>(persistor_, errHandler_, rereadPause_)) {}

std::shared_ptr<cfConfigReader> cfConfigAdapter::current() {
  const std::lock_guard guard(readerMutex_);
  return reader_;
}

void cfConfigAdapter::Reload() {
  current()->EnsureLoaded();
  auto fresh = std::make_shared<cfConfigReader>(persistor_, errHandler_, rereadPause_);
  const std::lock_guard guard(readerMutex_);
  reader_ = std::move(fresh);
}

std::unique_ptr<cfConfigAdapter> NewCFConfigAdapterFromPersistor(std::shared_ptr<Persistor> persistor,
                                                                 ErrorHandler errHandler,
                                                                 std::chrono::milliseconds rereadPause) {
  return std::make_unique<cfConfigAdapter>(std::move(persistor), std::move(errHandler), rereadPause);
}

}  // namespace kit::configuration

SDKGEN_JSON_CODEC(, kit::configuration::cfConfigData);

#include "kit/configuration/cf_config.hpp"

#include <cerrno>

#include "kit/configuration/endpoints.hpp"
#include "support/files.hpp"

namespace kit::configuration {
namespace {

bool isPermissionError(const support::Error& error) { return error.code == EACCES || error.code == EPERM; }

// A FIFO or a device where the file should be (see support::ReadRegularFile): not ours to replace.
bool isNotRegularFile(const support::Error& error) { return error.code == ENODEV; }

}  // namespace

support::Expected<std::string> CFDiskPersistor::Read() {
  auto made = support::MakeDirectories(support::JoinPath(FilePath(), ".."), 0700);
  if (!made) return std::unexpected(made.error());
  return DiskPersistor::Read();
}

cfConfigReader::cfConfigReader(std::shared_ptr<Persistor> persistor, ErrorHandler onError)
    : FileRecord(persistor, std::move(onError), defaults(*persistor)) {}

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
  auto bytes = persistor_->Read();
  support::Status parsed = bytes ? support::json::DecodeInto(*bytes, data, support::json::MemoryBound::None)
                                 : support::Status(std::unexpected(bytes.error()));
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
  if (bytes) {
    if (auto kept = persistor_->KeepAside(*bytes); !kept) {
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

cfConfigAdapter::cfConfigAdapter(std::shared_ptr<Persistor> persistor, ErrorHandler errHandler)
    : persistor_(std::move(persistor)),
      errHandler_(std::move(errHandler)),
      reader_(std::make_shared<cfConfigReader>(persistor_, errHandler_)) {}

std::shared_ptr<cfConfigReader> cfConfigAdapter::current() {
  const std::lock_guard guard(readerMutex_);
  return reader_;
}

void cfConfigAdapter::Reload() {
  current()->EnsureLoaded();
  auto fresh = std::make_shared<cfConfigReader>(persistor_, errHandler_);
  const std::lock_guard guard(readerMutex_);
  reader_ = std::move(fresh);
}

std::unique_ptr<cfConfigAdapter> NewCFConfigAdapterFromPersistor(std::shared_ptr<Persistor> persistor,
                                                                 ErrorHandler errHandler) {
  return std::make_unique<cfConfigAdapter>(std::move(persistor), std::move(errHandler));
}

}  // namespace kit::configuration

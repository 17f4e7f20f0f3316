#include "kit/configuration/nx_config.hpp"

#include <cerrno>

#include "kit/configuration/endpoints.hpp"

namespace kit::configuration {

nxConfigRepository::nxConfigRepository(std::shared_ptr<Persistor> persistor, ErrorHandler onError)
    : FileRecord(std::move(persistor), std::move(onError), NXConfigData{}) {}

void nxConfigRepository::load(NXConfigData& data) {
  auto loaded = persistor_->Load(data);
  if (!loaded && loaded.error().code == ENOENT) {
    // A first run: the host's own plugin repository is known from the start.
    data.PluginRepos = std::vector<models::PluginRepo>{
        {std::string(kDefaultPluginRepoName), std::string(kDefaultPluginRepoURL)}};
    loaded = persistor_->Save(data);
  }
  if (!loaded) onError_(loaded.error());
}

}  // namespace kit::configuration

SDKGEN_JSON_CODEC(, kit::configuration::NXConfigData);

// The kit's PluginContext: the user's session read through the host configuration store.
#pragma once

#include <memory>
#include <string>

#include "kit/configuration/core_config.hpp"
#include "kit/plugin/plugin.hpp"

namespace kit::plugin {

// The context of the plugin named `pluginName` (its directory is PluginDir(pluginName)) over
// `store`. Nothing is read from disk here.
std::unique_ptr<PluginContext> NewPluginContext(const std::string& pluginName,
                                                std::shared_ptr<configuration::ReadWriter> store);

}  // namespace kit::plugin

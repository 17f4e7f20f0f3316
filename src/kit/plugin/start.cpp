#include <string_view>

#include "kit/configuration/core_config.hpp"
#include "kit/plugin/plugin.hpp"
#include "kit/plugin/plugin_context.hpp"
#include "support/io.hpp"

namespace kit::plugin {

int Start(Plugin& plugin, int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "SendMetadata") {
    support::Stdout().Write(MetadataJSON(plugin.GetMetadata()));
    return 0;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Run(plugin, args);
  // The metadata's write error is ignored, as the host expects; a command's is a failure.
  return support::StatusAfterOutput(0);
}

void Run(Plugin& plugin, const std::vector<std::string>& args) {
  const configuration::ErrorHandler onError = [](const support::Error& error) {
    throw CommandAbort("Configuration error: " + error.message);
  };
  std::shared_ptr<configuration::ReadWriter> store;
  try {
    store = configuration::NewCoreConfig(onError);
  } catch (const CommandAbort& abort) {
    // The plugin's Run, which reports aborts, has not started yet.
    support::Stderr().Write(abort.text() + "\n");
    support::ExitProcess(2);
  }
  const std::string name = plugin.GetMetadata().Name;
  auto context = NewPluginContext(name, store);
  plugin.Run(*context, args);
}

}  // namespace kit::plugin

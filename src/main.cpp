/*
 * Entry point: initialises the program, runs the plugin and returns its status.
 */
#include "kit/plugin/plugin.hpp"
#include "plugin/sdk_gen_plugin.hpp"
#include "plugin/startup.hpp"

int main(int argc, char** argv) {
  plugin::InitializeProgram();
  plugin::SdkGenPlugin sdkGen;
  return kit::plugin::Start(sdkGen, argc, argv);
}

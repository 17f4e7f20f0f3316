// The plugin executable the end-to-end tests run: the one this build made, or the one that
// SDKGEN_TEST_PLUGIN names. ctest runs every end-to-end test twice, the second time ("release.")
// against the release executable that users get, when the build is told where it is.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string PluginUnderTest() {
  const char* chosen = std::getenv("SDKGEN_TEST_PLUGIN");
  return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(SDKGEN_EXE);
}

}  // namespace testsupport

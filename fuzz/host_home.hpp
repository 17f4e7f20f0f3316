// A temporary home for the host-file targets: NIMBRA_HOME and CF_HOME point at it for the whole
// process, so the store finds its two files where the host keeps them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "kit/configuration/core_config.hpp"

namespace fuzz {

class HostHome {
 public:
  HostHome() {
    ::setenv("NIMBRA_HOME", scratch_.path().c_str(), 1);
    ::setenv("CF_HOME", scratch_.path().c_str(), 1);
  }
  std::filesystem::path SettingsFile() const { return scratch_.path() / ".nimbra" / "config.json"; }
  std::filesystem::path CFFile() const { return scratch_.path() / ".cf" / "config.json"; }

  // Empties the home and writes `bytes` as the file at `path` (its folder made first).
  void Reset(const std::filesystem::path& path, std::string_view bytes) const {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, bytes);
  }

 private:
  ScratchDir scratch_;
};

// The store over the home's files, as the command path opens it; every error it reports must
// have a text.
inline std::shared_ptr<kit::configuration::ReadWriter> OpenStore() {
  return kit::configuration::NewCoreConfig(
      [](const support::Error& error) { FUZZ_CHECK(!error.message.empty(), "a store error without a text"); });
}

}  // namespace fuzz

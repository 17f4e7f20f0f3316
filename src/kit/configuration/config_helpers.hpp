// Where the host keeps its files. Paths are joined with "/" and cleaned.
#pragma once

#include <string>

#include "support/error.hpp"

namespace kit::configuration {

// The user's home directory: HOME, else the passwd entry of the current user ("" when neither
// answers). On Windows: HOMEDRIVE followed by HOMEPATH, else USERPROFILE.
std::string UserHomeDir();

// <NIMBRA_HOME when set and non-empty, else the home directory>/.nimbra
std::string ConfigDir();
// <ConfigDir>/config.json, the host settings file.
std::string ConfigFilePath();
// <ConfigDir>/plugins
std::string PluginRepoDir();
// <ConfigDir>/plugins/<name>
std::string PluginDir(const std::string& name);

// Start-up step: computes <ConfigDir>/tmp, keeps it for NimbraTmpDir() and creates it (mode
// 0755, missing parents too). A failure to create it is ignored.
void InitNimbraTmpDir();
// The scratch directory kept by InitNimbraTmpDir() (computed now when start-up did not run).
std::string NimbraTmpDir();

// <CF_HOME when set and non-empty, else the home directory>/.cf/config.json. Fails with
// "Error locating CF_HOME folder '<CF_HOME>'" when CF_HOME names nothing on disk.
support::Expected<std::string> CFConfigFilePath();

}  // namespace kit::configuration

#pragma once
// The host's file locations and whole-file reads and writes.

#include <expected>
#include <filesystem>
#include <string>

namespace nimbra {

// <NIMBRA_HOME or HOME>/.nimbra
std::filesystem::path ConfigDir();
// <ConfigDir>/plugins: the plugins' own directories live below it, named after each plugin.
std::filesystem::path PluginsDir();
// The host's record of installed plugins; its name cannot clash with a plugin's directory,
// as plugin names may not begin with ".".
std::filesystem::path RegistryFile();
// <CF_HOME or HOME>/.cf/config.json; a CF_HOME that names no folder is an error.
std::expected<std::filesystem::path, std::string> CloudFoundryConfigFile();

std::expected<std::string, std::string> ReadFile(const std::filesystem::path& path);
// Writes a temporary file beside `path` with `mode` and renames it over `path`, creating the
// missing parent folders with mode 0700; a crash never leaves a half-written file.
std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& path, const std::string& content,
                                                     unsigned mode);

}  // namespace nimbra

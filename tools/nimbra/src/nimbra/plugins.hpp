#pragma once
// What the host knows of a plugin (its metadata handshake) and the registry of installed ones.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra {

struct Version {
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string Text() const;
  auto operator<=>(const Version&) const = default;
};

// This host's version, checked against a plugin's MinCliVersion.
inline constexpr Version kHostVersion{0, 5, 0};

struct PluginCommand {
  std::string nameSpace;
  std::string name;
  std::string alias;
  std::string description;
  std::string usage;
};

struct PluginNamespace {
  std::string name;
  std::string description;
};

struct Plugin {
  std::string name;
  Version version;
  Version minCliVersion;
  std::vector<PluginNamespace> namespaces;  // the namespaces it describes; its commands may use others
  std::vector<PluginCommand> commands;
  std::filesystem::path executable;
  nlohmann::json metadata;  // as the plugin sent it

  // The command that `nimbra NAMESPACE COMMAND` names ("" namespace for `nimbra COMMAND`).
  const PluginCommand* Find(std::string_view nameSpace, std::string_view command) const;
};

// The plugin's answer to "SendMetadata": its name (a plain folder name, not beginning with "."),
// version, minimum host version, namespaces and commands.
std::expected<Plugin, std::string> ParseMetadata(std::string_view text, const std::filesystem::path& executable);

class Registry {
 public:
  static std::expected<Registry, std::string> Load(const std::filesystem::path& file);

  const std::vector<Plugin>& Plugins() const { return plugins_; }
  // Adds the plugin or replaces the one of the same name; fails when one of its commands is
  // already another plugin's or the host's own.
  std::expected<void, std::string> Install(Plugin plugin);
  std::expected<void, std::string> Save() const;

 private:
  std::filesystem::path file_;
  std::vector<Plugin> plugins_;
};

}  // namespace nimbra

// What a plugin tells the host about itself, and the interfaces between the kit and a plugin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/models/models.hpp"

namespace kit::plugin {

struct VersionType {
  int Major = 0;
  int Minor = 0;
  int Build = 0;
  std::string String() const;  // "0.1.21"
};

struct Namespace {
  std::string Name;
  std::string Description;
};

struct Flag {
  std::string Name;
  std::string Description;
  bool HasValue = false;
};

struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::string Description;
  std::string Usage;
  std::optional<std::vector<Flag>> Flags;  // nullopt: never made (JSON null); empty: []
  std::string FullName() const;
  std::vector<std::string> FullNames() const;
};

struct PluginMetadata {
  std::string Name;
  VersionType Version;
  VersionType MinCliVersion;
  std::optional<std::vector<Namespace>> Namespaces;
  std::optional<std::vector<Command>> Commands;
};

// The metadata as the host reads it: compact JSON, keys in field order, no trailing newline.
std::string MetadataJSON(const PluginMetadata& metadata);

class PluginConfig;  // the plugin's own settings file (plugin_config.hpp)

// The user's session as a plugin sees it.
class PluginContext {
 public:
  virtual ~PluginContext() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual std::string AccessToken() = 0;
  virtual std::string AuthenticationEndpoint() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual std::string CommandNamespace() = 0;
  virtual models::Organization CurrentOrg() = 0;
  virtual models::Space CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual std::int64_t HTTPTimeout() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasOrganization() = 0;
  virtual bool HasSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool IsSSLDisabled() = 0;
  virtual std::string Locale() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  // PluginConfig() in the host's terms: the settings file in PluginDirectory(), read on first use.
  virtual PluginConfig* GetPluginConfig() = 0;
  virtual std::string PluginDirectory() = 0;
  // Trades the stored refresh token for new tokens and stores both. On success the new
  // "type token" value; on failure "" and the refresher's error (which never shows a token).
  virtual std::pair<std::string, std::optional<std::string>> RefreshAccessToken() = 0;
  virtual std::string Region() = 0;
  virtual std::string Trace() = 0;
  virtual std::string UaaEndpoint() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual PluginMetadata GetMetadata() = 0;
  // Runs one command; args are the process arguments after the executable's path.
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// The executable's entry: with the single argument "SendMetadata" writes MetadataJSON to standard
// output; otherwise Run with the arguments after the executable's path. Returns the exit status.
int Start(Plugin& plugin, int argc, char** argv);

// The command path: opens the host's files (a store error becomes a CommandAbort carrying
// "Configuration error: <message>"), builds the context and calls plugin.Run. When the store
// cannot even be made (CF_HOME names no folder) the text goes to standard error and the process
// ends with status 2 (support::ExitProcess): a fatal start-up path, an edge of the program,
// since the plugin's Run, which reports aborts, has not started yet.
void Run(Plugin& plugin, const std::vector<std::string>& args);

// The command abort: ends a command at once carrying a text. The plugin's Run catches it.
class CommandAbort {
 public:
  explicit CommandAbort(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace kit::plugin

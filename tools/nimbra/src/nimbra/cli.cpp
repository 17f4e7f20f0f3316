/*
 * Implements the nimbra command line. Run chooses the built-in help, login and plugin commands by
 * the first argument and passes anything else to dispatch, which looks the words up among the
 * installed plugins. Built-in failures print FAILED and a message to out and return 1. Every path
 * that needs plugins loads the registry from RegistryFile afresh. plugin install asks the
 * executable for its metadata, checks the host version, then installs the plugin and saves the
 * registry.
 */
#include "nimbra/cli.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include <unistd.h>

#include "nimbra/cf_config.hpp"
#include "nimbra/files.hpp"
#include "nimbra/help.hpp"
#include "nimbra/login.hpp"
#include "nimbra/plugins.hpp"
#include "nimbra/process.hpp"

namespace nimbra {
namespace {

// Upper bound on how long a plugin may take to answer SendMetadata during install.
constexpr std::chrono::seconds kMetadataTimeLimit{30};

int fail(std::ostream& out, const std::string& message) {
  out << "FAILED\n" << message << "\n";
  return 1;
}

void help(std::ostream& out) {
  // A registry that fails to load still yields a help page, just without any plugin commands.
  auto registry = Registry::Load(RegistryFile());
  out << HostHelp(registry ? registry->Plugins() : std::vector<Plugin>{});
}

bool asksForHelp(const std::string& argument) { return argument == "help" || argument == "-h" || argument == "--help"; }

// Options of the form "-x VALUE"; unknown options and missing values are usage errors.
std::optional<std::map<std::string, std::string>> options(const std::vector<std::string>& arguments,
                                                          std::size_t first, const std::string& known) {
  std::map<std::string, std::string> result;
  // Words are taken as flag/value pairs from first, so a positional word, an unknown letter or a
  // trailing flag without a value fails the whole parse. A repeated flag keeps its last value.
  for (std::size_t i = first; i < arguments.size(); i += 2) {
    const std::string& flag = arguments[i];
    if (flag.size() != 2 || flag[0] != '-' || known.find(flag[1]) == std::string::npos || i + 1 >= arguments.size()) {
      return std::nullopt;
    }
    result[flag] = arguments[i + 1];
  }
  return result;
}

int login(const std::vector<std::string>& arguments, std::ostream& out) {
  // Starts at 1 to skip the word login; the known letters allow -a, -u, -p, -o and -s.
  auto given = options(arguments, 1, "aupos");
  if (!given || !given->contains("-a") || !given->contains("-u") || !given->contains("-p")) {
    return fail(out, "Incorrect usage: nimbra login -a API -u USER -p PASSWORD [-o ORG] [-s SPACE]");
  }
  // The config path is resolved before LogIn runs, so a bad CF_HOME fails early.
  auto file = CloudFoundryConfigFile();
  if (!file) return fail(out, file.error());
  // The map's operator[] inserts an empty value for a missing -o or -s, so an absent org or space
  // reaches LogIn as an empty string.
  LoginRequest request{(*given)["-a"], (*given)["-u"], (*given)["-p"], (*given)["-o"], (*given)["-s"]};
  auto session = LogIn(request, out);
  if (!session) return fail(out, session.error());
  if (auto saved = SaveCloudFoundryConfig(*file, *session); !saved) return fail(out, saved.error());
  return 0;
}

int pluginInstall(const std::string& path, std::ostream& out) {
  std::error_code error;
  // Made absolute and normalised, so the stored executable path does not depend on the current
  // directory.
  const std::filesystem::path executable = std::filesystem::absolute(path, error).lexically_normal();
  // Fails if absolute or is_regular_file set an error, if the path is not a regular file, or if
  // access with X_OK denies execution.
  if (error || !std::filesystem::is_regular_file(executable, error) || ::access(executable.c_str(), X_OK) != 0) {
    return fail(out, path + " is not an executable file");
  }
  out << "Installing plugin " << executable.string() << "...\n";
  auto metadata = RunAndCapture(executable, {"SendMetadata"}, kMetadataTimeLimit);
  if (!metadata) return fail(out, metadata.error());
  auto plugin = ParseMetadata(*metadata, executable);
  if (!plugin) return fail(out, plugin.error());
  // A plugin that demands a newer host is refused before the registry is loaded.
  if (kHostVersion < plugin->minCliVersion) {
    return fail(out, "Plugin " + plugin->name + " needs nimbra " + plugin->minCliVersion.Text() +
                         " or later; this is nimbra " + kHostVersion.Text());
  }
  auto registry = Registry::Load(RegistryFile());
  if (!registry) return fail(out, registry.error());
  // Name and version are copied now because the plugin is moved into the registry on the next
  // line.
  const std::string name = plugin->name;
  const std::string version = plugin->version.Text();
  if (auto installed = registry->Install(std::move(*plugin)); !installed) return fail(out, installed.error());
  if (auto saved = registry->Save(); !saved) return fail(out, saved.error());
  // Printed only after both Install and Save succeed.
  out << "OK\n\nPlugin " << name << " " << version << " successfully installed.\n";
  return 0;
}

int pluginList(std::ostream& out) {
  auto registry = Registry::Load(RegistryFile());
  if (!registry) return fail(out, registry.error());
  if (registry->Plugins().empty()) {
    out << "No plugin is installed.\n";
    return 0;
  }
  for (const auto& plugin : registry->Plugins()) {
    out << plugin.name << " " << plugin.version.Text() << "  " << plugin.executable.string() << "\n";
    for (const auto& command : plugin.commands) {
      // A command without a namespace is listed by its name alone.
      out << "  " << (command.nameSpace.empty() ? "" : command.nameSpace + " ") << command.name << "\n";
    }
  }
  return 0;
}

// `nimbra NAMESPACE COMMAND ARGS...` or `nimbra COMMAND ARGS...` for a command without namespace.
int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto registry = Registry::Load(RegistryFile());
  if (!registry) return fail(out, registry.error());
  for (const auto& plugin : registry->Plugins()) {
    const PluginCommand* command = nullptr;
    std::string nameSpace;
    std::size_t rest = 0;
    // Plugins are tried in registry order, each first with the two-word namespaced form and then
    // the one-word form; the first match wins. For `nimbra db query x`, a command query in
    // namespace db gets the arguments [query, x].
    if (arguments.size() >= 2 && (command = plugin.Find(arguments[0], arguments[1])) != nullptr) {
      nameSpace = arguments[0];
      rest = 2;
    } else if ((command = plugin.Find("", arguments[0])) != nullptr) {
      rest = 1;
    } else {
      continue;
    }
    // The plugin always receives its command's own name first, followed by the remaining words.
    std::vector<std::string> pluginArguments{command->name};
    pluginArguments.insert(pluginArguments.end(), arguments.begin() + static_cast<std::ptrdiff_t>(rest),
                           arguments.end());
    ::setenv("NIMBRA_PLUGIN_NAMESPACE", nameSpace.c_str(), 1);
    // Both streams are flushed before ExecPlugin, so text already written is not lost when the
    // process is replaced.
    out.flush();
    err.flush();
    // The text ExecPlugin returns is reported as a failure with status 1.
    return fail(out, ExecPlugin(plugin.executable, pluginArguments));
  }
  // `nimbra NAMESPACE` and `nimbra NAMESPACE --help` list the namespace's commands.
  if (arguments.size() == 1 || (arguments.size() == 2 && asksForHelp(arguments[1]))) {
    // A word that NamespaceHelp gives no page for falls through to the unknown-command error.
    if (auto page = NamespaceHelp(arguments[0], registry->Plugins())) {
      out << *page;
      return 0;
    }
  }
  // Quotes the first two words when at least two were given.
  const std::string typed = arguments.size() >= 2 ? arguments[0] + " " + arguments[1] : arguments[0];
  err << "nimbra: '" << typed << "' is not a registered command. See 'nimbra help'.\n";
  return 1;
}

}  // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // No arguments, or help, -h or --help as the first word, prints the host help and succeeds.
  if (arguments.empty() || asksForHelp(arguments[0])) {
    help(out);
    return 0;
  }
  if (arguments[0] == "login") return login(arguments, out);
  if (arguments[0] == "plugin") {
    // Only exact argument counts match, so any extra word after install PATH or list is a usage
    // error.
    if (arguments.size() == 3 && arguments[1] == "install") return pluginInstall(arguments[2], out);
    if (arguments.size() == 2 && arguments[1] == "list") return pluginList(out);
    return fail(out, "Incorrect usage: nimbra plugin install PATH | nimbra plugin list");
  }
  return dispatch(arguments, out, err);
}

}  // namespace nimbra

/*
 * Turns a plugin's metadata JSON into a Plugin and keeps the registry of installed plugins in a
 * JSON file. `ParseMetadata` validates each field through helpers that throw an internal `Invalid`
 * value, caught once at the end and turned into an error string. `Registry::Load` sends each
 * stored entry's Metadata back through that same validation. `Install` rejects command words that
 * clash with the host's built-ins or another plugin's commands before adding or replacing, and
 * `Save` writes the list back atomically.
 */
#include "nimbra/plugins.hpp"

#include <algorithm>

#include "nimbra/files.hpp"

namespace nimbra {
namespace {

using Json = nlohmann::json;

// Thrown only inside this file and caught in ParseMetadata, so a check deep inside a field can
// abandon the whole parse with one message.
struct Invalid {
  std::string message;
};

// An absent or null key reads as ""; any other non-string value is rejected.
std::string checkedText(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_string()) throw Invalid{std::string("\"") + key + "\" must be a string"};
  return found->get<std::string>();
}

// A missing or null version gives 0.0.0, and each missing or null part is 0, so {"Major":1}
// becomes 1.0.0.
Version version(const Json& object, const char* key) {
  Version result;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return result;
  if (!found->is_object()) throw Invalid{std::string("\"") + key + "\" must be an object"};
  auto number = [&](const char* field) {
    auto value = found->find(field);
    if (value == found->end() || value->is_null()) return 0;
    if (!value->is_number_integer()) throw Invalid{std::string("\"") + key + "." + field + "\" must be an integer"};
    return value->get<int>();
  };
  result.major = number("Major");
  result.minor = number("Minor");
  result.build = number("Build");
  return result;
}

// Rejects names that are empty, start with '.', exceed 100 characters, or contain a slash, a
// backslash or a control character, so "../x" and ".hidden" both fail.
bool plainFolderName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.size() > 100) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// Words a plugin may not use as a command name or alias outside any namespace.
const char* const kBuiltIns[] = {"help", "login", "plugin"};

}  // namespace

std::string Version::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

const PluginCommand* Plugin::Find(std::string_view nameSpace, std::string_view command) const {
  for (const auto& c : commands) {
    // An empty alias never matches, so a command is found only by its name or a real alias.
    if (c.nameSpace == nameSpace && (c.name == command || (!c.alias.empty() && c.alias == command))) return &c;
  }
  return nullptr;
}

std::expected<Plugin, std::string> ParseMetadata(std::string_view input, const std::filesystem::path& executable) {
  // Parsed without exceptions; text that is not JSON fails the object test below.
  const Json root = Json::parse(input, nullptr, false);
  if (!root.is_object()) return std::unexpected(std::string("the plugin's metadata is not a JSON object"));
  try {
    Plugin plugin;
    plugin.name = checkedText(root, "Name");
    if (!plainFolderName(plugin.name)) {
      return std::unexpected("the plugin's name \"" + plugin.name +
                             "\" cannot name a folder (empty, too long, or with \"/\", \"\\\" or a leading \".\")");
    }
    plugin.version = version(root, "Version");
    plugin.minCliVersion = version(root, "MinCliVersion");
    auto namespaces = root.find("Namespaces");
    if (namespaces != root.end() && !namespaces->is_null()) {
      if (!namespaces->is_array()) throw Invalid{"\"Namespaces\" must be an array"};
      for (const auto& entry : *namespaces) {
        if (!entry.is_object()) throw Invalid{"every namespace must be an object"};
        plugin.namespaces.push_back({checkedText(entry, "Name"), checkedText(entry, "Description")});
      }
    }
    auto commands = root.find("Commands");
    if (commands != root.end() && !commands->is_null()) {
      if (!commands->is_array()) throw Invalid{"\"Commands\" must be an array"};
      for (const auto& entry : *commands) {
        if (!entry.is_object()) throw Invalid{"every command must be an object"};
        PluginCommand command{checkedText(entry, "Namespace"), checkedText(entry, "Name"), checkedText(entry, "Alias"),
                              checkedText(entry, "Description"), checkedText(entry, "Usage")};
        // Name is the only required command field; namespace, alias, description and usage may all
        // be "".
        if (command.name.empty()) throw Invalid{"a command has no name"};
        plugin.commands.push_back(std::move(command));
      }
    }
    // A plugin with no commands is refused even when it declares namespaces.
    if (plugin.commands.empty()) throw Invalid{"the plugin declares no commands"};
    plugin.executable = executable;
    // The whole root object is kept as sent, so Save can store it and Load can validate it again.
    plugin.metadata = root;
    return plugin;
  } catch (const Invalid& invalid) {
    return std::unexpected("the plugin's metadata is not usable: " + invalid.message);
  }
}

std::expected<Registry, std::string> Registry::Load(const std::filesystem::path& file) {
  Registry registry;
  registry.file_ = file;
  std::error_code error;
  // A missing file is an empty registry, not an error; passing the error code keeps exists from
  // throwing.
  if (!std::filesystem::exists(file, error)) return registry;
  auto content = ReadFile(file);
  if (!content) return std::unexpected(content.error());
  const Json root = Json::parse(*content, nullptr, false);
  if (!root.is_object() || !root.contains("plugins") || !root["plugins"].is_array()) {
    return std::unexpected(file.string() + " is damaged; remove it and install the plugins again");
  }
  for (const auto& entry : root["plugins"]) {
    if (!entry.is_object() || !entry.contains("Path") || !entry["Path"].is_string() || !entry.contains("Metadata")) {
      return std::unexpected(file.string() + " is damaged; remove it and install the plugins again");
    }
    // Stored metadata goes back through ParseMetadata, so one entry that no longer passes
    // validation makes the whole load fail.
    auto plugin = ParseMetadata(entry["Metadata"].dump(), entry["Path"].get<std::string>());
    if (!plugin) return std::unexpected(file.string() + ": " + plugin.error());
    registry.plugins_.push_back(std::move(*plugin));
  }
  return registry;
}

std::expected<void, std::string> Registry::Install(Plugin plugin) {
  for (const auto& command : plugin.commands) {
    // Both the name and the alias of each command are checked; an empty alias is skipped.
    for (const std::string& word : {command.name, command.alias}) {
      if (word.empty()) continue;
      if (command.nameSpace.empty() && std::find(std::begin(kBuiltIns), std::end(kBuiltIns), word) != std::end(kBuiltIns)) {
        return std::unexpected("the command " + word + " of " + plugin.name + " is one of nimbra's own");
      }
      for (const auto& other : plugins_) {
        // Commands of a plugin with the same name are not treated as clashes, since that plugin is
        // about to be replaced.
        if (other.name != plugin.name && other.Find(command.nameSpace, word) != nullptr) {
          const std::string full = command.nameSpace.empty() ? word : command.nameSpace + " " + word;
          return std::unexpected("the command '" + full + "' of " + plugin.name + " is already provided by " +
                                 other.name);
        }
      }
    }
  }
  auto same = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.name == plugin.name; });
  // Reinstalling under an existing name replaces that entry in place, keeping its position in the
  // list.
  if (same != plugins_.end()) {
    *same = std::move(plugin);
  } else {
    plugins_.push_back(std::move(plugin));
  }
  return {};
}

std::expected<void, std::string> Registry::Save() const {
  Json list = Json::array();
  for (const auto& plugin : plugins_) {
    list.push_back({{"Name", plugin.name}, {"Path", plugin.executable.string()}, {"Metadata", plugin.metadata}});
  }
  // Each entry carries Name, Path and Metadata, the last two being what Load reads; the file is
  // indented by 2 and given mode 0644.
  return WriteFileAtomically(file_, Json{{"plugins", list}}.dump(2) + "\n", 0644);
}

}  // namespace nimbra

#include "kit/plugin/plugin.hpp"
#include "support/json.hpp"

namespace kit::plugin {
namespace {

void writeVersion(support::json::Writer& w, const VersionType& version) {
  w.BeginObject();
  w.Key("Major");
  w.Int(version.Major);
  w.Key("Minor");
  w.Int(version.Minor);
  w.Key("Build");
  w.Int(version.Build);
  w.EndObject();
}

// A list never made is null for the host; a list made empty is [].
template <class T, class WriteItem>
void writeList(support::json::Writer& w, const std::optional<std::vector<T>>& list, WriteItem writeItem) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& item : *list) writeItem(w, item);
  w.EndArray();
}

void writeFlag(support::json::Writer& w, const Flag& flag) {
  w.BeginObject();
  w.Key("Name");
  w.String(flag.Name);
  w.Key("Description");
  w.String(flag.Description);
  w.Key("HasValue");
  w.Bool(flag.HasValue);
  w.EndObject();
}

void writeCommand(support::json::Writer& w, const Command& command) {
  w.BeginObject();
  w.Key("Namespace");
  w.String(command.Namespace);
  w.Key("Name");
  w.String(command.Name);
  w.Key("Alias");
  w.String(command.Alias);
  w.Key("Description");
  w.String(command.Description);
  w.Key("Usage");
  w.String(command.Usage);
  w.Key("Flags");
  writeList(w, command.Flags, writeFlag);
  w.EndObject();
}

void writeNamespace(support::json::Writer& w, const Namespace& ns) {
  w.BeginObject();
  w.Key("Name");
  w.String(ns.Name);
  w.Key("Description");
  w.String(ns.Description);
  w.EndObject();
}

}  // namespace

std::string MetadataJSON(const PluginMetadata& metadata) {
  support::json::Writer w;  // compact, with the host's escapes of "<", ">", "&", U+2028, U+2029
  w.BeginObject();
  w.Key("Name");
  w.String(metadata.Name);
  w.Key("Version");
  writeVersion(w, metadata.Version);
  w.Key("MinCliVersion");
  writeVersion(w, metadata.MinCliVersion);
  w.Key("Namespaces");
  writeList(w, metadata.Namespaces, writeNamespace);
  w.Key("Commands");
  writeList(w, metadata.Commands, writeCommand);
  w.EndObject();
  return w.str();
}

}  // namespace kit::plugin

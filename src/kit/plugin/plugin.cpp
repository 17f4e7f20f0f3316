#include "kit/plugin/plugin.hpp"

#include "support/text.hpp"

namespace kit::plugin {

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

// A command without a namespace is known by its name alone.
std::string Command::FullName() const { return std::string(support::StripWhitespace(Namespace + " " + Name)); }

std::vector<std::string> Command::FullNames() const {
  std::vector<std::string> names{FullName()};
  if (!Alias.empty()) names.emplace_back(support::StripWhitespace(Namespace + " " + Alias));
  return names;
}

}  // namespace kit::plugin

#pragma once
// The host's help pages: `nimbra help` (its own commands and the installed plugins' commands) and
// a namespace's page (`nimbra sdk`). A plugin's description may span lines, each continuation
// indented by tabs; every line of it is shown under the first, in one column.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbra/plugins.hpp"

namespace nimbra {

std::string HostHelp(const std::vector<Plugin>& plugins);

// The commands that the plugins offer in `nameSpace` (not empty), or nullopt when none does.
std::optional<std::string> NamespaceHelp(std::string_view nameSpace, const std::vector<Plugin>& plugins);

}  // namespace nimbra

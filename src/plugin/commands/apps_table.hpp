// The table of a space's apps that the list command prints, made from the client's rows: each
// cell translated and coloured, padded to its column's width.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/api/cloud_foundry_api.hpp"

namespace plugin::commands {

// "✓" bold green for a valid definition, "X" bold magenta otherwise.
std::string getCharacter(bool valid);
// STARTED bold green, STOPPED bold magenta, anything else UNKNOWN bold red (translated).
std::string getColorizedState(std::string_view state);
// The runtime's name translated, or "Unknown" in bold red when there is none.
std::string getRuntime(std::optional<std::string_view> runtime);
// The name whole when shorter than 30 bytes, else its first 26 bytes (never half a character)
// and "...".
std::string TableName(std::string_view name);
// Where the app publishes its definition: the URL, in red when nothing answered it with 200, or
// the message that the app sets no path.
std::string DefinitionText(const api::DefinitionLookup& lookup);

// The header line, coloured, line break included.
std::string TableHeader(bool withURLs);
// One app's line, each cell padded to its column width counted in code points (colour
// sequences included), line break included. Text from the platform is shown escaped.
std::string TableRow(const api::AppRow& app, bool withURLs);
// The header and a line for each app, in order.
std::string AppsTable(const std::vector<api::AppRow>& apps, bool withURLs);

}  // namespace plugin::commands

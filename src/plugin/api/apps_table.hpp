// Cells and lines of the app table.
#pragma once

#include <string>
#include <string_view>

namespace plugin::api::detail {

// "✓" bold green for a valid definition, "X" bold magenta otherwise.
std::string getCharacter(bool valid);
// STARTED bold green, STOPPED bold magenta, anything else UNKNOWN bold red (translated).
std::string getColorizedState(std::string_view state);
// The runtime named by the buildpack (else the detected one), or "Unknown" in bold red.
std::string getRuntime(std::string_view buildpack, std::string_view detectedBuildpack);
// The name whole when shorter than 30 bytes, else its first 26 bytes (never half a character)
// and "...".
std::string TableName(std::string_view name);

// The header line, coloured, line break included.
std::string TableHeader(bool withURLs);
// One row, each cell padded to its column width counted in code points (colour sequences
// included), line break included.
std::string TableRow(std::string_view name, std::string_view state, std::string_view runtime,
                     std::string_view mark, const std::string* url);

}  // namespace plugin::api::detail

// Telling whether a text is YAML without building its document.
#pragma once

#include <string_view>

namespace plugin::commands {

// Whether the text's first YAML document parses, with the same verdict as loading it into a
// generic value: what follows the first document is not examined, an empty text is YAML, and
// nesting deeper than the parser's recursion bound is not. Keeps no tree and no copy of the
// text, so a definition of tens of megabytes costs no more memory than it already takes.
bool ParsesAsYaml(std::string_view text);

}  // namespace plugin::commands

// Telling whether a text is YAML without building its document.
#pragma once

#include <string_view>

namespace plugin::commands {

// Whether the text's first YAML document parses, with the verdict of loading it into a generic
// value: what follows the first document is not examined, an empty text is YAML, and nesting
// deeper than yaml-cpp's recursion bound is not. libyaml (several times faster) answers first and
// its yes stands; a text it refuses, or reads otherwise than yaml-cpp (anchors, a lone carriage
// return, deep nesting), is left to yaml-cpp. Keeps no tree and no copy of the text, so a
// definition of tens of megabytes costs no more memory than it already takes.
bool ParsesAsYaml(std::string_view text);

}  // namespace plugin::commands

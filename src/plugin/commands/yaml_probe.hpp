// Telling whether a text is YAML without building its document.
#pragma once

#include <string_view>

namespace plugin::commands {

// Whether the text's first YAML document parses, with the verdict of loading it into a generic
// value: what follows the first document is not examined, an empty text is YAML, and nesting
// deeper than yaml-cpp's recursion bound is not. A quick pass over the bytes (yaml_quick_check.hpp)
// answers first for the usual block style, then libyaml (several times faster than yaml-cpp), and
// their yes stands; a text libyaml refuses, or reads otherwise than yaml-cpp (anchors, a lone carriage
// return, deep nesting), is left to yaml-cpp. Keeps no tree and no copy of the text, so a
// definition of tens of megabytes costs no more memory than it already takes.
bool ParsesAsYaml(std::string_view text);

// libyaml's yes on the first document: several times faster than yaml-cpp's. Where the two read a
// text differently (anchors and aliases, a lone carriage return, deep nesting, a broken token just
// after the document's end, which yaml-cpp reads), it says no and leaves the verdict to yaml-cpp:
// no text changes its verdict but one that libyaml accepts and yaml-cpp refuses for a reason not
// named here. A quicker yes (yaml_quick_check.hpp) must never go beyond it.
bool LibYamlAccepts(std::string_view text);

}  // namespace plugin::commands

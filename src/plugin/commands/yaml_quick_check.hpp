// A quick yes for YAML definitions as people write them, before any YAML parser runs.
#pragma once

#include <string_view>

namespace plugin::commands {

// Whether the text is surely one YAML document that libyaml reads without error, without an
// anchor, an alias or deep nesting: one pass over the bytes, no allocation per line.
//
// It knows only the block style that definitions use (mappings, sequences and the sequence
// written at its mapping's indentation, plain and quoted scalars on one line, flow collections
// on one line, literal and folded block scalars, comments, a leading "---") and says no at the
// first sign of anything else: a multi-line plain or quoted scalar, a tab outside a scalar, a
// tag, an anchor, an alias, a directive, a second document, a character YAML does not allow. A
// no is no verdict: the parsers decide then.
bool SurelyYaml(std::string_view text);

}  // namespace plugin::commands

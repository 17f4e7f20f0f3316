// Telling whether a text is JSON at the speed the body arrives.
#pragma once

#include <string_view>

namespace plugin::commands {

// Whether the whole text is one JSON value, with exactly the verdict of nlohmann's parser
// (white space around allowed, a NUL byte ending the text, numbers too large for a double
// refused). Keeps no tree. A plain JSON definition is confirmed by one quick pass; anything
// that pass is not sure of (an error, escapes of surrogates, huge numbers, a NUL byte, a byte
// order mark) is decided by the full parser.
bool ParsesAsJson(std::string_view text);

}  // namespace plugin::commands

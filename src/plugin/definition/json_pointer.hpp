// JSON pointers (RFC 6901) as the fragments of references name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/definition/legacy_tree.hpp"

namespace plugin::definition {

using Tree = legacy::Tree;  // until the bundler reads the new trees

// One token escaped for a pointer: "~" as "~0", "/" as "~1".
std::string EscapeToken(std::string_view token);

// A pointer as a fragment: "#", its tokens escaped, and the characters a fragment may not hold
// percent-encoded.
std::string FragmentOf(const std::vector<std::string>& tokens);

// The tokens of a fragment ("" or "/a/b~1c", percent-decoded first), or nothing when it is no
// JSON pointer.
std::optional<std::vector<std::string>> PointerTokens(std::string_view fragment);

// What the tokens name inside `tree`, or null.
const Tree* EvaluatePointer(const Tree& tree, const std::vector<std::string>& tokens);

}  // namespace plugin::definition

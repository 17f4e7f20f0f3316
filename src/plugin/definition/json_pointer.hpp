// JSON pointers (RFC 6901) as the fragments of references name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/definition/document_tree.hpp"

namespace plugin::definition {

// Appends one token to a fragment ("#" or "#/a"): "/", then the token escaped ("~" as "~0", "/"
// as "~1") with the characters a fragment may not hold percent-encoded.
void AppendToken(std::string& fragment, std::string_view token);

// A pointer as a fragment: "#" and its tokens appended.
std::string FragmentOf(const std::vector<std::string>& tokens);

// The tokens of a fragment ("" or "/a/b~1c", percent-decoded first), or nothing when it is no
// JSON pointer.
std::optional<std::vector<std::string>> PointerTokens(std::string_view fragment);

// The node that `token` names inside `node` (a mapping's key, or a list's index written in
// decimal without leading zeros), or null.
const Node* Step(const Node& node, std::string_view token);

// What the tokens name from `root`, or null.
const Node* EvaluatePointer(const Node& root, const std::vector<std::string>& tokens);

}  // namespace plugin::definition

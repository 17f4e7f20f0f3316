// The documents of a split definition as trees: read from JSON or YAML text, written back as the
// definition's own format. Keys keep their order.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace plugin::definition::legacy {

using Tree = nlohmann::ordered_json;

enum class TreeFormat { Json, Yaml };

struct ParsedDocument {
  Tree tree;
  TreeFormat format = TreeFormat::Json;
};

// The text as a tree: JSON when the whole text is one JSON value, else the first YAML document
// (plain scalars typed as YAML's core schema does: null, booleans, integers, floats; aliases
// expanded, merge keys applied). Nothing when it is neither, when YAML aliases would expand beyond `nodeBudget`
// nodes, or when it nests deeper than `maxDepth`.
std::optional<ParsedDocument> ParseDocument(std::string_view text, std::size_t nodeBudget, int maxDepth);

// The tree as YAML in block style: strings double-quoted, keys plain where that reads the same.
std::string WriteYaml(const Tree& tree);
// The tree as JSON, indented by two blanks; invalid UTF-8 is replaced.
std::string WriteJson(const Tree& tree);

}  // namespace plugin::definition::legacy

#pragma once
// Reading an OpenAPI / Swagger definition from JSON or YAML text into one JSON tree.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devservice {

// Key order of the definition is kept: it decides the order of operations and models.
using Json = nlohmann::ordered_json;

// Why a text is not a definition at all (it does not parse).
struct ParseFailure {
  std::string message;   // the parser's own description
  std::string location;  // "line L, column C" when the parser reports one, else ""
};

// Parses `text` as JSON, and failing that as YAML (plain YAML scalars get their YAML 1.2 core
// types, quoted ones stay strings). Nesting deeper than a few hundred levels is refused.
std::expected<Json, ParseFailure> ParseDefinition(std::string_view text);

}  // namespace devservice

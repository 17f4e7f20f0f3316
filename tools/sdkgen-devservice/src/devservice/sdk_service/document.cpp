/*
 * Turns definition text into one ordered JSON tree. Text whose first non-blank character is a
 * brace or bracket is tried with the JSON reader; anything else, and JSON that fails to parse,
 * goes to yaml-cpp and is converted node by node. Both paths share the kMaxDepth limit. The JSON
 * result is measured after parsing by an explicit-stack walk, while the YAML conversion counts
 * depth as it recurses and escapes with a TooDeep exception. Parse errors and over-deep documents
 * come back as ParseFailure values.
 */
#include "devservice/sdk_service/document.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace devservice {
namespace {

// Deepest nesting accepted, counting the root as depth 0; both readers refuse any value that sits
// deeper.
constexpr int kMaxDepth = 256;

// Thrown from inside the recursive YAML conversion so that every level unwinds at once;
// ParseDefinition turns it into a ParseFailure.
struct TooDeep {};

// Gives an unquoted YAML scalar a core-schema type, and a number needs the whole text to parse.
// "+42" becomes 42, with the '+' skipped because from_chars rejects it. "1e3" fails as an integer
// at the 'e' and becomes 1000.0. "0x1A", "1_000" and "-inf" (not finite) stay strings, and text
// starting with '.' or a letter is never tried as a number.
Json plainScalar(const std::string& text) {
  if (text == "null" || text == "Null" || text == "NULL" || text == "~") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'))) {
    const char* start = text[0] == '+' ? first + 1 : first;
    std::int64_t integer = 0;
    auto [end, ec] = std::from_chars(start, last, integer);
    if (ec == std::errc() && end == last) return integer;
    double real = 0;
    auto [rend, rec] = std::from_chars(start, last, real);
    if (rec == std::errc() && rend == last && std::isfinite(real)) return real;
  }
  return text;
}

// Depth grows by one per sequence or map level. A null or undefined node, such as an empty
// document, yields JSON null, and a non-scalar map key is used in its dumped YAML form.
Json fromYaml(const YAML::Node& node, int depth) {
  if (depth > kMaxDepth) throw TooDeep{};
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      // yaml-cpp tags quoted scalars "!" and plain ones "?".
      if (node.Tag() == "!") return node.Scalar();
      return plainScalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      Json array = Json::array();
      for (const auto& item : node) array.push_back(fromYaml(item, depth + 1));
      return array;
    }
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& entry : node) {
        const std::string key =
            entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
        object[key] = fromYaml(entry.second, depth + 1);
      }
      return object;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
  return nullptr;
}

// Depth of a parsed JSON tree, walked without recursion.
bool withinDepth(const Json& root) {
  // An explicit stack stands in for recursion, so a document of any depth is measured without
  // growing the call stack; scalars count as well as containers.
  std::vector<std::pair<const Json*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxDepth) return false;
    if (value->is_structured()) {
      for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

// Empty or whitespace-only text is not taken as JSON, so it goes to YAML, which reads it as a null
// document.
bool looksLikeJson(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{' || c == '[';
  }
  return false;
}

}  // namespace

std::expected<Json, ParseFailure> ParseDefinition(std::string_view text) {
  std::optional<ParseFailure> jsonFailure;
  if (looksLikeJson(text)) {
    try {
      Json document = Json::parse(text);
      // A JSON tree that is too deep is refused outright rather than retried as YAML.
      if (!withinDepth(document)) return std::unexpected(ParseFailure{"the document nests too deeply", ""});
      return document;
    } catch (const Json::parse_error& error) {
      // YAML's flow style may still read it; if not, the JSON reader's complaint is the apt one.
      jsonFailure = ParseFailure{error.what(), ""};
    }
  }
  try {
    // yaml-cpp takes a std::string, hence the copy of the view.
    YAML::Node node = YAML::Load(std::string(text));
    return fromYaml(node, 0);
  } catch (const YAML::Exception& error) {
    // When the text already failed as JSON, that failure is returned with no separate location.
    if (jsonFailure) return std::unexpected(*jsonFailure);
    std::string location;
    // yaml-cpp marks are zero-based, hence the +1; a null mark leaves the location empty.
    if (!error.mark.is_null()) {
      location = "line " + std::to_string(error.mark.line + 1) + ", column " +
                 std::to_string(error.mark.column + 1);
    }
    return std::unexpected(ParseFailure{error.msg, location});
  } catch (const TooDeep&) {
    return std::unexpected(ParseFailure{"the document nests too deeply", ""});
  }
}

}  // namespace devservice

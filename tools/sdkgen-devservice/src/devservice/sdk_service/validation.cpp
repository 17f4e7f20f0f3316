/*
 * Checks a parsed OpenAPI 3 or Swagger 2.0 definition. Errors are reported as JSON-pointer paths
 * paired with schema-style keywords such as "required", "type" or "pattern", and warnings as plain
 * sentences. Checker runs its checks in a fixed order over one document; checkVersion comes first
 * because it sets swagger2_, which checkServers reads. Local references are resolved by
 * ResolveLocalRef, used both by Checker and from outside. ValidateForService adds one rule about
 * the form of each "$ref" on top of Checker's findings, and FindingsToJson serialises the result.
 */
#include "devservice/sdk_service/validation.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "devservice/generators/identifiers.hpp"
#include "support/ascii.hpp"

namespace devservice {
namespace {

// Empty when the member is missing or not a string, so callers can compare without a type check.
std::string textOf(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Lower-case only, so a path item key "GET" is not taken as an operation.
constexpr std::array<std::string_view, 8> kMethods = {"get", "put", "post", "delete",
                                                      "options", "head", "patch", "trace"};

class Checker {
 public:
  explicit Checker(const Json& document) : document_(document) {}

  // A non-object root gives a single "#" type error, and nothing else is checked.
  Findings Run() {
    if (!document_.is_object()) {
      error("#", "type");
      return std::move(findings_);
    }
    checkVersion();
    checkInfo();
    checkServers();
    checkPaths();
    checkReferences();
    return std::move(findings_);
  }

 private:
  // Errors and warnings keep the order in which the checks run.
  void error(std::string path, std::string keyword) {
    findings_.errors.push_back({std::move(path), std::move(keyword)});
  }
  void warn(std::string message) { findings_.warnings.push_back(std::move(message)); }

  // Having both members is a oneOf error, and nothing more is checked here. An "openapi" string
  // must be "3." followed by digits and dots: "3.0.3" and "3.1" pass, while "3." (too short) and
  // "3.x" fail. "swagger" must be the string "2.0", so the number 2.0 fails. With neither member,
  // the error is filed under "#/openapi" and swagger2_ stays false.
  void checkVersion() {
    const bool hasOpenApi = document_.contains("openapi");
    const bool hasSwagger = document_.contains("swagger");
    if (hasOpenApi && hasSwagger) {
      error("#", "oneOf");
      return;
    }
    if (hasOpenApi) {
      const Json& version = document_["openapi"];
      if (!version.is_string()) {
        error("#/openapi", "type");
      } else {
        const std::string& text = version.get_ref<const std::string&>();
        const bool looksRight = text.size() >= 3 && text[0] == '3' && text[1] == '.' &&
                                std::all_of(text.begin() + 2, text.end(), [](char c) {
                                  return c == '.' || support::IsAsciiDigit(c);
                                });
        if (!looksRight) error("#/openapi", "pattern");
      }
      swagger2_ = false;
    } else if (hasSwagger) {
      if (document_["swagger"] != "2.0") error("#/swagger", "enum");
      swagger2_ = true;
    } else {
      error("#/openapi", "required");
    }
  }

  // Files at most one error per key, tried in the order required, type, minLength.
  void checkText(const Json& parent, std::string_view key, const std::string& path) {
    if (!parent.contains(key)) {
      error(path, "required");
    } else if (!parent[std::string(key)].is_string()) {
      error(path, "type");
    } else if (parent[std::string(key)].get_ref<const std::string&>().empty()) {
      error(path, "minLength");
    }
  }

  // A member of the document's root that must be an object; nullptr once the rule it breaks is noted.
  const Json* requiredObject(const std::string& key) {
    if (!document_.contains(key)) {
      error("#/" + key, "required");
      return nullptr;
    }
    const Json& member = document_[key];
    if (!member.is_object()) {
      error("#/" + key, "type");
      return nullptr;
    }
    return &member;
  }

  void checkInfo() {
    const Json* info = requiredObject("info");
    if (info == nullptr) return;
    checkText(*info, "title", "#/info/title");
    checkText(*info, "version", "#/info/version");
  }

  // Swagger 2.0 counts a "host" member, while OpenAPI 3 needs a non-empty "servers" array; a
  // missing server only warns.
  void checkServers() {
    const bool declared = swagger2_ ? document_.contains("host")
                                    : (document_.contains("servers") && document_["servers"].is_array() &&
                                       !document_["servers"].empty());
    if (!declared) warn("No server is declared; the SDK's base URL defaults to http://localhost");
  }

  // The parameters of a path item or operation, with local references followed.
  std::vector<const Json*> parameters(const Json& owner) {
    // Each entry's "$ref" chain is followed for at most 8 hops, and an entry that ends unresolved
    // or not an object is dropped. One still holding "$ref" after 8 hops is kept, but it lacks
    // "in" and so declares no path parameter.
    std::vector<const Json*> result;
    if (!owner.contains("parameters") || !owner["parameters"].is_array()) return result;
    for (const Json& parameter : owner["parameters"]) {
      const Json* resolved = &parameter;
      for (int hops = 0; hops < 8 && resolved != nullptr && resolved->is_object() &&
                         resolved->contains("$ref") && (*resolved)["$ref"].is_string();
           ++hops) {
        resolved = ResolveLocalRef(document_, (*resolved)["$ref"].get_ref<const std::string&>());
      }
      if (resolved != nullptr && resolved->is_object()) result.push_back(resolved);
    }
    return result;
  }

  // "/pets/{petId}/toys/{toyId}" gives petId and toyId. An unclosed "{" ends the scan, and "{}"
  // yields an empty name.
  static std::set<std::string> pathPlaceholders(const std::string& path) {
    std::set<std::string> names;
    std::size_t open = path.find('{');
    while (open != std::string::npos) {
      const std::size_t close = path.find('}', open);
      if (close == std::string::npos) break;
      names.insert(path.substr(open + 1, close - open - 1));
      open = path.find('{', close);
    }
    return names;
  }

  // operationIds spans all paths, so duplicates are caught across path items; the first use is
  // kept and each later one gets the error.
  void checkPaths() {
    const Json* pathsMember = requiredObject("paths");
    if (pathsMember == nullptr) return;
    const Json& paths = *pathsMember;
    std::map<std::string, std::string> operationIds;  // id → pointer of its first use
    for (const auto& [path, item] : paths.items()) {
      const std::string itemPointer = "#/paths/" + PointerToken(path);
      // A key not starting with '/' is flagged, but its operations are still checked.
      if (path.empty() || path[0] != '/') error(itemPointer, "pattern");
      if (!item.is_object()) {
        error(itemPointer, "type");
        continue;
      }
      const auto shared = parameters(item);
      for (const auto& [method, operation] : item.items()) {
        // Keys such as "parameters", "summary" or extensions are skipped.
        if (!IsOperationMethod(method)) continue;
        const std::string pointer = itemPointer + "/" + method;
        if (!operation.is_object()) {
          error(pointer, "type");
          continue;
        }
        const std::string display = support::ToUpperAscii(method) + " " + path;
        // Files at most one responses error, tried as required, type, minProperties.
        if (!operation.contains("responses")) {
          error(pointer + "/responses", "required");
        } else if (!operation["responses"].is_object()) {
          error(pointer + "/responses", "type");
        } else if (operation["responses"].empty()) {
          error(pointer + "/responses", "minProperties");
        }
        // A missing operationId only warns, naming the identifier the SDK derives from method and
        // path.
        if (!operation.contains("operationId")) {
          warn("Operation " + display + " has no operationId; the SDK names it " +
               DerivedOperationName(method, path));
        } else if (!operation["operationId"].is_string()) {
          error(pointer + "/operationId", "type");
        } else {
          const std::string& id = operation["operationId"].get_ref<const std::string&>();
          if (!operationIds.emplace(id, pointer).second) error(pointer + "/operationId", "uniqueItems");
        }
        if (!operation.contains("tags") || !operation["tags"].is_array() || operation["tags"].empty()) {
          warn("Operation " + display + " has no tags; the SDK groups it under \"default\"");
        }
        // A placeholder counts as declared by an "in": "path" parameter at path-item or operation
        // level. For "/pets/{petId}" with no such parameter, the error lands at
        // .../get/parameters/petId.
        std::set<std::string> declared;
        for (const Json* parameter : shared) {
          if (textOf(*parameter, "in") == "path") declared.insert(textOf(*parameter, "name"));
        }
        for (const Json* parameter : parameters(operation)) {
          if (textOf(*parameter, "in") == "path") declared.insert(textOf(*parameter, "name"));
        }
        for (const auto& name : pathPlaceholders(path)) {
          if (!declared.contains(name)) error(pointer + "/parameters/" + PointerToken(name), "required");
        }
      }
    }
  }

  // Every "$ref" must name something: a local one must resolve, an external one is not fetched.
  void checkReferences() {
    // Depth-first with an explicit stack. Children are pushed in reverse so they pop in document
    // order, which keeps findings in document order.
    std::vector<std::pair<const Json*, std::string>> pending{{&document_, "#"}};
    while (!pending.empty()) {
      auto [node, pointer] = pending.back();
      pending.pop_back();
      if (node->is_object()) {
        for (auto it = node->rbegin(); it != node->rend(); ++it) {
          const std::string child = pointer + "/" + PointerToken(it.key());
          // A non-string "$ref" is walked like any other member.
          if (it.key() == "$ref" && it.value().is_string()) {
            const std::string& ref = it.value().get_ref<const std::string&>();
            // A ref starting with '#' must resolve. Any other ref, including the empty string,
            // only warns here, and the warning names the containing object's pointer.
            if (!ref.empty() && ref[0] == '#') {
              if (ResolveLocalRef(document_, ref) == nullptr) error(child, "$ref");
            } else {
              warn("The reference " + ref + " at " + pointer + " points outside the document and is not followed");
            }
          } else {
            pending.emplace_back(&it.value(), child);
          }
        }
      } else if (node->is_array()) {
        for (std::size_t i = node->size(); i-- > 0;) {
          pending.emplace_back(&(*node)[i], pointer + "/" + std::to_string(i));
        }
      }
    }
  }

  // Referenced, so a Checker must not outlive the document.
  const Json& document_;
  Findings findings_;
  // Set by checkVersion and read by checkServers.
  bool swagger2_ = false;
};

// Undoes JSON Pointer escapes in one pass: "a~1b~0c" becomes "a/b~c", and "~01" becomes "~1", not
// "/". A '~' followed by anything else is kept.
std::string unescapeToken(std::string_view token) {
  std::string result;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      result += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      result += token[i];
    }
  }
  return result;
}

}  // namespace

bool IsOperationMethod(std::string_view key) {
  return std::find(kMethods.begin(), kMethods.end(), key) != kMethods.end();
}

// Follows a fragment pointer from the root: "#" alone returns the document, and
// "#/definitions/Pet" walks two object keys. Arrays take unsigned decimal indices of at most nine
// digits, so stoul cannot overflow, and "01" reads as 1. Stepping into a scalar, a missing key or
// an index past the end gives nullptr.
const Json* ResolveLocalRef(const Json& document, std::string_view ref) {
  if (ref.empty() || ref[0] != '#') return nullptr;
  std::string_view rest = ref.substr(1);
  const Json* node = &document;
  while (!rest.empty()) {
    // After '#', each token must start with '/', so "#definitions" fails.
    if (rest[0] != '/') return nullptr;
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string token = unescapeToken(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (node->is_object()) {
      auto found = node->find(token);
      if (found == node->end()) return nullptr;
      node = &*found;
    } else if (node->is_array()) {
      std::size_t index = 0;
      if (token.empty() || token.size() > 9 || token.find_first_not_of("0123456789") != std::string::npos) {
        return nullptr;
      }
      index = std::stoul(token);
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

Findings ValidateDefinition(const Json& document) { return Checker(document).Run(); }

Findings ValidateForService(const Json& document) {
  Findings findings = ValidateDefinition(document);
  std::vector<std::pair<const Json*, std::string>> pending{{&document, "#"}};
  while (!pending.empty()) {
    auto [node, pointer] = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (auto it = node->rbegin(); it != node->rend(); ++it) {
        const std::string child = pointer + "/" + PointerToken(it.key());
        if (it.key() != "$ref" || !it.value().is_string()) {
          pending.emplace_back(&it.value(), child);
          continue;
        }
        const std::string& ref = it.value().get_ref<const std::string&>();
        const bool remote = ref.starts_with("http://") || ref.starts_with("https://");
        if (!ref.starts_with('#') && !remote) findings.errors.push_back({child, "$ref"});
      }
    } else if (node->is_array()) {
      for (std::size_t i = node->size(); i-- > 0;) pending.emplace_back(&(*node)[i], pointer + "/" + std::to_string(i));
    }
  }
  return findings;
}

// Produces {"errors": [{"path", "keyword"}], "warnings": [{"message"}]}, with both arrays present
// even when empty.
Json FindingsToJson(const Findings& findings) {
  Json errors = Json::array();
  for (const auto& e : findings.errors) errors.push_back({{"path", e.path}, {"keyword", e.keyword}});
  Json warnings = Json::array();
  for (const auto& w : findings.warnings) warnings.push_back({{"message", w}});
  return {{"errors", std::move(errors)}, {"warnings", std::move(warnings)}};
}

}  // namespace devservice

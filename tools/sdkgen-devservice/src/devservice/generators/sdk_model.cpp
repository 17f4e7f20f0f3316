/*
 * Turns a parsed OpenAPI 3 or Swagger 2 definition into the language-neutral SdkModel. Reader
 * chooses the flavor once, by whether a "swagger" key is present, and points schemas_ at
 * "definitions" or "components.schemas". Build reads the info block and the base URL, then one
 * model per schema, then the operations. typeOf and collectFields turn schemas into TypeRef and
 * Field values, following $ref and allOf through follow() and a depth counter capped at kMaxHops,
 * so cyclic references stop. readOperations merges path-level and operation-level parameters,
 * chooses each operation's request body and result, and orders the tags.
 */
#include "devservice/generators/sdk_model.hpp"

#include <algorithm>
#include <set>

#include "devservice/generators/identifiers.hpp"
#include "devservice/sdk_service/validation.hpp"
#include "support/ascii.hpp"

namespace devservice {
namespace {

constexpr int kMaxHops = 8;  // reference chains and allOf nesting followed at most this deep

// Returns an empty string for a non-object, a missing key or a non-string value.
std::string text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True only for a boolean true; the string "true" or the number 1 gives false.
bool flag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Cuts at the first CR or LF: "Lists pets\nMore" becomes "Lists pets".
std::string firstLine(std::string value) {
  const auto end = value.find_first_of("\r\n");
  if (end != std::string::npos) value.resize(end);
  return value;
}

class Reader {
 public:
  explicit Reader(const Json& document) : document_(document) {
    swagger2_ = document.contains("swagger");
    const char* key = swagger2_ ? "definitions" : "components";
    if (swagger2_) {
      // schemas_ stays null when the section is missing or is not an object, and every later use
      // checks for that.
      if (document.contains(key) && document[key].is_object()) schemas_ = &document[key];
    } else if (document.contains(key) && document[key].is_object() && document[key].contains("schemas") &&
               document[key]["schemas"].is_object()) {
      schemas_ = &document[key]["schemas"];
    }
  }

  SdkModel Build() {
    SdkModel sdk;
    if (document_.contains("info") && document_["info"].is_object()) {
      sdk.title = text(document_["info"], "title");
      sdk.version = text(document_["info"], "version");
      sdk.description = firstLine(text(document_["info"], "description"));
    }
    sdk.baseUrl = baseUrl();
    if (schemas_ != nullptr) {
      for (const auto& [name, schema] : schemas_->items()) sdk.models.push_back(model(name, schema));
    }
    readOperations(sdk);
    return sdk;
  }

 private:
  // A reference that names a model of the definition gives that model's name.
  std::optional<std::string> modelName(const std::string& ref) const {
    // The prefix depends on the flavor, so a reference into another section, such as parameters,
    // yields no model name.
    const std::string prefix = swagger2_ ? "#/definitions/" : "#/components/schemas/";
    if (schemas_ == nullptr || !ref.starts_with(prefix)) return std::nullopt;
    const std::string token = ref.substr(prefix.size());
    for (const auto& [name, schema] : schemas_->items()) {
      // The reference's remainder is compared with PointerToken of each schema name rather than
      // with the raw name.
      if (PointerToken(name) == token) return name;
    }
    return std::nullopt;
  }

  const Json& follow(const Json& node) const {
    const Json* current = &node;
    // Follows at most kMaxHops chained references. If a reference cannot be resolved, the last
    // node reached is returned, which may be the $ref object itself.
    for (int hops = 0; hops < kMaxHops && current->is_object() && current->contains("$ref"); ++hops) {
      const Json* next = ResolveLocalRef(document_, text(*current, "$ref"));
      if (next == nullptr) break;
      current = next;
    }
    return *current;
  }

  static bool nullable(const Json& schema) {
    // Covers both the "nullable: true" flag and a type array that contains "null", such as
    // ["string","null"].
    if (flag(schema, "nullable")) return true;
    auto type = schema.find("type");
    return type != schema.end() && type->is_array() &&
           std::find(type->begin(), type->end(), Json("null")) != type->end();
  }

  // From ["null","integer"] it returns "integer". A missing or non-string type gives "", which
  // typeOf and model treat as untyped.
  static std::string typeName(const Json& schema) {
    auto type = schema.find("type");
    if (type == schema.end()) return {};
    if (type->is_string()) return type->get<std::string>();
    if (type->is_array()) {
      for (const auto& entry : *type) {
        if (entry.is_string() && entry != "null") return entry.get<std::string>();
      }
    }
    return {};
  }

  TypeRef typeOf(const Json& schema, int depth = 0) const {
    TypeRef result;
    if (!schema.is_object() || depth > kMaxHops) return result;
    // A reference to a schema becomes a Model kind by name, so types are not inlined and a
    // self-reference cannot recurse. Any other local reference is resolved and read in place.
    if (schema.contains("$ref")) {
      if (auto name = modelName(text(schema, "$ref"))) {
        result.kind = TypeRef::Kind::Model;
        result.model = *name;
        return result;
      }
      const Json* target = ResolveLocalRef(document_, text(schema, "$ref"));
      return target == nullptr ? result : typeOf(*target, depth + 1);
    }
    // An allOf with a single member is treated as that member. Longer allOf lists are handled by
    // model and collectFields.
    if (schema.contains("allOf") && schema["allOf"].is_array() && schema["allOf"].size() == 1) {
      return typeOf(schema["allOf"][0], depth + 1);
    }
    const std::string type = typeName(schema);
    const std::string format = text(schema, "format");
    using Kind = TypeRef::Kind;
    if (type == "string") {
      result.kind = Kind::String;
    } else if (type == "integer") {
      // An integer without format "int32" becomes Int64, so "int64" and a missing format both give
      // Int64.
      result.kind = format == "int32" ? Kind::Int32 : Kind::Int64;
    } else if (type == "number") {
      result.kind = format == "float" ? Kind::Float : Kind::Double;
    } else if (type == "boolean") {
      result.kind = Kind::Bool;
    } else if (type == "array") {
      result.kind = Kind::Array;
      result.element = std::make_shared<TypeRef>(
          schema.contains("items") ? typeOf(schema["items"], depth + 1) : TypeRef{});
    } else if ((type == "object" || type.empty()) && !schema.contains("properties") &&
               (type == "object" || schema.contains("additionalProperties"))) {
      result.kind = Kind::Map;
      const Json* values = schema.contains("additionalProperties") ? &schema["additionalProperties"] : nullptr;
      result.element = std::make_shared<TypeRef>(values != nullptr && values->is_object() ? typeOf(*values, depth + 1)
                                                                                           : TypeRef{});
    }
    return result;
  }

  // Properties of an object schema, allOf members (referenced or inline) merged in order.
  void collectFields(const Json& schema, std::vector<Field>& fields, int depth) const {
    if (!schema.is_object() || depth > kMaxHops) return;
    // allOf members are merged before the schema's own properties, so its own properties override
    // inherited ones of the same name.
    if (schema.contains("allOf") && schema["allOf"].is_array()) {
      for (const auto& member : schema["allOf"]) collectFields(follow(member), fields, depth + 1);
    }
    std::set<std::string> required;
    if (schema.contains("required") && schema["required"].is_array()) {
      for (const auto& name : schema["required"]) {
        if (name.is_string()) required.insert(name.get<std::string>());
      }
    }
    if (!schema.contains("properties") || !schema["properties"].is_object()) return;
    for (const auto& [name, property] : schema["properties"].items()) {
      // A field counts as required only if it is listed in required and is not nullable, so the
      // generators make it optional otherwise.
      Field field{name, typeOf(property), required.contains(name) && !nullable(property),
                  firstLine(text(property, "description"))};
      auto existing = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.jsonName == name; });
      // A later duplicate replaces the earlier field but keeps the earlier position.
      if (existing != fields.end()) {
        *existing = std::move(field);
      } else {
        fields.push_back(std::move(field));
      }
    }
  }

  Model model(const std::string& name, const Json& schema) const {
    Model result;
    result.name = name;
    result.description = firstLine(text(schema, "description"));
    const std::string type = typeName(schema);
    // A schema is an enum only if every value is a string and the type is absent or "string". An
    // integer enum therefore becomes an alias.
    if (schema.is_object() && schema.contains("enum") && schema["enum"].is_array() &&
        !schema["enum"].empty() && (type.empty() || type == "string") &&
        std::all_of(schema["enum"].begin(), schema["enum"].end(), [](const Json& v) { return v.is_string(); })) {
      result.kind = Model::Kind::Enum;
      for (const auto& value : schema["enum"]) result.cases.push_back(value.get<std::string>());
    } else if (schema.is_object() && (schema.contains("properties") || (schema.contains("allOf") &&
                                                                         schema["allOf"].is_array() &&
                                                                         schema["allOf"].size() > 1))) {
      result.kind = Model::Kind::Object;
      collectFields(schema, result.fields, 0);
    } else {
      result.kind = Model::Kind::Alias;
      result.aliased = typeOf(schema);
    }
    return result;
  }

  std::string baseUrl() const {
    if (swagger2_) {
      const std::string host = text(document_, "host");
      if (host.empty()) return "http://localhost";
      std::string scheme = "https";
      if (document_.contains("schemes") && document_["schemes"].is_array() && !document_["schemes"].empty() &&
          document_["schemes"][0].is_string()) {
        scheme = document_["schemes"][0].get<std::string>();
      }
      return scheme + "://" + host + text(document_, "basePath");
    }
    // OpenAPI 3 uses the first server's url. A missing or empty url falls back to localhost.
    if (document_.contains("servers") && document_["servers"].is_array() && !document_["servers"].empty()) {
      const std::string url = text(document_["servers"][0], "url");
      if (!url.empty()) return url;
    }
    return "http://localhost";
  }

  std::vector<Parameter> parametersOf(const Json& owner, std::optional<RequestBody>& body) const {
    std::vector<Parameter> result;
    if (!owner.contains("parameters") || !owner["parameters"].is_array()) return result;
    for (const auto& entry : owner["parameters"]) {
      const Json& parameter = follow(entry);
      if (!parameter.is_object()) continue;
      const std::string in = text(parameter, "in");
      // A Swagger 2 body parameter becomes the request body, not a parameter, and always gets the
      // "application/json" media type.
      if (in == "body") {
        body = RequestBody{typeOf(parameter.contains("schema") ? parameter["schema"] : Json()),
                           flag(parameter, "required"), "application/json"};
        continue;
      }
      // Path parameters are always required. The type comes from "schema" in OpenAPI 3, or from
      // the parameter itself for Swagger 2 inline types.
      Parameter p{text(parameter, "name"), in, {}, flag(parameter, "required") || in == "path"};
      p.type = parameter.contains("schema") ? typeOf(parameter["schema"]) : typeOf(parameter);
      result.push_back(std::move(p));
    }
    return result;
  }

  struct Media {
    std::string type;
    const Json* node;
  };

  // The JSON media type of a content map, else the first one.
  static std::optional<Media> jsonMedia(const Json& content) {
    // Preference order: exactly "application/json", then the first key containing "json", then the
    // first key.
    if (!content.is_object() || content.empty()) return std::nullopt;
    if (content.contains("application/json")) return Media{"application/json", &content["application/json"]};
    for (const auto& [type, media] : content.items()) {
      if (type.find("json") != std::string::npos) return Media{type, &media};
    }
    return Media{content.begin().key(), &content.begin().value()};
  }

  std::optional<TypeRef> resultOf(const Json& operation) const {
    if (!operation.contains("responses") || !operation["responses"].is_object()) return std::nullopt;
    const Json& responses = operation["responses"];
    // The first status code present in this order decides the result. If "200" exists but has no
    // content, the answer is no result, even when "201" has one.
    for (const char* code : {"200", "201", "202", "203", "206", "2XX", "default"}) {
      if (!responses.contains(code)) continue;
      const Json& response = follow(responses[code]);
      if (!response.is_object()) return std::nullopt;
      if (swagger2_) {
        if (!response.contains("schema")) return std::nullopt;
        return typeOf(response["schema"]);
      }
      if (!response.contains("content")) return std::nullopt;
      const auto media = jsonMedia(response["content"]);
      if (!media || !media->node->is_object() || !media->node->contains("schema")) return std::nullopt;
      return typeOf((*media->node)["schema"]);
    }
    return std::nullopt;
  }

  void readOperations(SdkModel& sdk) const {
    std::vector<std::string> declaredTags;
    if (document_.contains("tags") && document_["tags"].is_array()) {
      for (const auto& tag : document_["tags"]) {
        if (!text(tag, "name").empty()) declaredTags.push_back(text(tag, "name"));
      }
    }
    std::vector<std::string> usedTags;
    // Tags end up as the declared tags that operations use, in declared order, followed by the
    // remaining used tags in order of first use.
    const Json& paths = document_["paths"];
    for (const auto& [path, item] : paths.items()) {
      if (!item.is_object()) continue;
      std::optional<RequestBody> sharedBody;
      // Path-level parameters, and a path-level Swagger 2 body, are shared by every method under
      // the path.
      const auto shared = parametersOf(item, sharedBody);
      for (const auto& [method, operation] : item.items()) {
        if (!IsOperationMethod(method) || !operation.is_object()) continue;
        Operation op;
        op.method = support::ToUpperAscii(method);
        op.path = path;
        const std::string id = text(operation, "operationId");
        // The name comes from operationId in camel case, or is derived from the method and path
        // when there is none.
        op.name = id.empty() ? DerivedOperationName(method, path) : EnsureIdentifier(CamelCase(id), "operation");
        op.tag = "default";
        if (operation.contains("tags") && operation["tags"].is_array() && !operation["tags"].empty() &&
            operation["tags"][0].is_string()) {
          op.tag = operation["tags"][0].get<std::string>();
        }
        op.summary = firstLine(text(operation, "summary"));
        if (op.summary.empty()) op.summary = firstLine(text(operation, "description"));
        op.body = sharedBody;
        op.parameters = shared;
        // An operation-level parameter replaces the shared one with the same name and location.
        // Passing op.body lets an operation's own body parameter override the shared body.
        for (auto& parameter : parametersOf(operation, op.body)) {
          auto same = std::find_if(op.parameters.begin(), op.parameters.end(), [&](const Parameter& p) {
            return p.name == parameter.name && p.in == parameter.in;
          });
          if (same != op.parameters.end()) {
            *same = std::move(parameter);
          } else {
            op.parameters.push_back(std::move(parameter));
          }
        }
        if (operation.contains("requestBody")) {
          const Json& requestBody = follow(operation["requestBody"]);
          const auto media = requestBody.is_object() && requestBody.contains("content")
                                 ? jsonMedia(requestBody["content"])
                                 : std::nullopt;
          // An OpenAPI 3 requestBody replaces any earlier body only when its chosen media entry is
          // an object. A body without a schema keeps the Any type.
          if (media && media->node->is_object()) {
            op.body = RequestBody{media->node->contains("schema") ? typeOf((*media->node)["schema"]) : TypeRef{},
                                  flag(requestBody, "required"), media->type};
          }
        }
        op.result = resultOf(operation);
        if (std::find(usedTags.begin(), usedTags.end(), op.tag) == usedTags.end()) usedTags.push_back(op.tag);
        sdk.operations.push_back(std::move(op));
      }
    }
    for (const auto& tag : declaredTags) {
      if (std::find(usedTags.begin(), usedTags.end(), tag) != usedTags.end() &&
          std::find(sdk.tags.begin(), sdk.tags.end(), tag) == sdk.tags.end()) {
        sdk.tags.push_back(tag);
      }
    }
    for (const auto& tag : usedTags) {
      if (std::find(sdk.tags.begin(), sdk.tags.end(), tag) == sdk.tags.end()) sdk.tags.push_back(tag);
    }
  }

  const Json& document_;
  const Json* schemas_ = nullptr;
  bool swagger2_ = false;
};

}  // namespace

// Each call uses a fresh Reader bound to the given document.
SdkModel BuildSdkModel(const Json& document) { return Reader(document).Build(); }

}  // namespace devservice

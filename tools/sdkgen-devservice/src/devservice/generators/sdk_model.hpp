#pragma once
// What an SDK is made of, read from a valid definition: models, operations, tags, base URL.
// Language generators turn this into source files; it knows nothing of any language.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devservice/sdk_service/document.hpp"

namespace devservice {

struct TypeRef {
  enum class Kind { String, Int32, Int64, Float, Double, Bool, Array, Map, Model, Any };
  Kind kind = Kind::Any;
  std::string model;                       // Model: the schema's name in the definition
  std::shared_ptr<const TypeRef> element;  // Array: items; Map: values
};

struct Field {
  std::string jsonName;
  TypeRef type;
  bool required = false;  // required and not nullable
  std::string description;
};

struct Model {
  enum class Kind { Object, Enum, Alias };
  std::string name;  // as the definition names it
  Kind kind = Kind::Object;
  std::vector<Field> fields;       // Object
  std::vector<std::string> cases;  // Enum (string values)
  TypeRef aliased;                 // Alias
  std::string description;
};

struct Parameter {
  std::string name;
  std::string in;  // "path", "query", "header", "cookie" or "formData"
  TypeRef type;
  bool required = false;
};

struct RequestBody {
  TypeRef type;
  bool required = false;
  std::string mediaType;
};

struct Operation {
  std::string method;  // upper case
  std::string path;
  std::string name;  // function name: from operationId, else derived from method and path
  std::string tag;   // first tag, or "default"
  std::string summary;
  std::vector<Parameter> parameters;
  std::optional<RequestBody> body;
  std::optional<TypeRef> result;  // absent: no response body
};

struct SdkModel {
  std::string title;
  std::string version;
  std::string description;
  std::string baseUrl;
  std::vector<Model> models;
  std::vector<Operation> operations;
  std::vector<std::string> tags;  // tags that have operations, declared ones first
};

// `document` must have passed ValidateDefinition.
SdkModel BuildSdkModel(const Json& document);

}  // namespace devservice

#pragma once
// Is a parsed definition an OpenAPI 3.x or Swagger 2.0 document fit for SDK generation?

#include <string>
#include <string_view>
#include <vector>

#include "devservice/sdk_service/document.hpp"

namespace devservice {

// One failed rule: where (a JSON Pointer into the document, "#" being the root) and which rule.
struct ValidationError {
  std::string path;
  std::string keyword;
};

struct Findings {
  std::vector<ValidationError> errors;
  std::vector<std::string> warnings;  // generation still works, but the result may surprise
  bool Valid() const { return errors.empty(); }
};

Findings ValidateDefinition(const Json& document);

// ValidateDefinition as this service answers: a reference to another document that it cannot
// read (anything but an http(s) URL: a file beside the definition stays on the user's machine)
// is an error too, at the reference ("$ref"), so nothing is generated without its models.
Findings ValidateForService(const Json& document);

// {"errors":[{"path","keyword"}...],"warnings":[{"message"}...]}: the service's "details".
Json FindingsToJson(const Findings& findings);

// The node a local reference ("#/components/schemas/Pet") names, or nullptr.
const Json* ResolveLocalRef(const Json& document, std::string_view ref);

// The HTTP methods that name operations inside a path item, in the order OpenAPI lists them.
bool IsOperationMethod(std::string_view key);

}  // namespace devservice

// The objects of an OpenAPI definition (2.0, 3.0, 3.1) as the bundler walks them: what each field
// of an object holds, where a reference may stand, and which section of the root keeps the
// targets of each kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace plugin::definition {

// The kinds of OpenAPI objects, by the place they stand in.
enum class ObjectKind : std::uint8_t {
  Root,
  Paths,
  PathItem,
  Operation,
  Parameter,
  Header,
  RequestBody,
  MediaType,
  Encoding,
  Responses,
  Response,
  Example,
  Link,
  Callback,
  Components,
  SecurityScheme,
  Schema,
  Extension,
  Object,  // another OpenAPI object (Info, Server, Tag...): only its extensions may refer
  Skip,    // nothing to follow: literal data
};

// How a field holds its objects: one, a map of them, a list of them, or one or a list (a
// schema's `items`).
enum class Shape : std::uint8_t { One, MapOf, ListOf, OneOrList };

struct ChildRule {
  ObjectKind kind = ObjectKind::Skip;
  Shape shape = Shape::One;
};

enum class Version : std::uint8_t { Swagger2, OpenApi30, OpenApi31 };

// What the field `key` of an object of kind `parent` holds.
ChildRule RuleFor(ObjectKind parent, std::string_view key, Version version);

// Whether a Reference Object (or a schema's `$ref`) may stand for an object of this kind.
bool MayBeReference(ObjectKind kind, Version version);

// The root's section that keeps targets of this kind, or null: they are put in place.
const char* SectionName(ObjectKind kind, Version version);

}  // namespace plugin::definition

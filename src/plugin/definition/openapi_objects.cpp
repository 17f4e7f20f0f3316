/*
 * Tells, for each field of an OpenAPI 3 or Swagger 2 document, what kind of object it holds and
 * where references may stand. RuleFor takes a parent kind, a key and a version and gives the
 * child's kind and shape (one value, a list, a map, or one value or a list). Starting from
 * ObjectKind::Root, a caller can feed each returned kind back in as the next parent.
 * MayBeReference says whether an object of a kind may be a reference, and SectionName names the
 * root section that gathers targets of that kind.
 */
#include "plugin/definition/openapi_objects.hpp"

namespace plugin::definition {
namespace {

// The key must have at least one character after "x-", so a bare "x-" is no extension.
bool IsExtensionKey(std::string_view key) { return key.size() > 2 && key[0] == 'x' && key[1] == '-'; }

// Only these eight method names lead to an Operation; every other Path Item key falls to the
// generic rule.
bool IsMethod(std::string_view key) {
  return key == "get" || key == "put" || key == "post" || key == "delete" || key == "options" || key == "head" ||
         key == "patch" || key == "trace";
}

// What a field of an object of kind `parent` holds.
bool IsLiteralKey(std::string_view key) {
  // These keys hold data, not definition objects: the generic fallback below gives them the empty
  // rule instead of Object.
  return key == "example" || key == "examples" || key == "default" || key == "enum" || key == "const" ||
         key == "value";
}

}  // namespace

ChildRule RuleFor(ObjectKind parent, std::string_view key, Version version) {
  // Once under an extension, every descendant stays Extension, whatever its key.
  if (parent == ObjectKind::Extension) return {ObjectKind::Extension, Shape::One};
  // A Skip parent gives the empty rule to each of its children.
  if (parent == ObjectKind::Skip) return {};
  const bool v2 = version == Version::Swagger2;
  // Schema keys are left to the Schema case, which still ends "x-" keys as Extension after its
  // keyword checks.
  if (IsExtensionKey(key) && parent != ObjectKind::Schema) return {ObjectKind::Extension, Shape::One};
  // The fallback for a key with no rule of its own: the empty rule for a literal key, else a
  // generic Object that may be one value or a list.
  const ChildRule other = IsLiteralKey(key) ? ChildRule{} : ChildRule{ObjectKind::Object, Shape::OneOrList};
  switch (parent) {
    case ObjectKind::Root:
      if (key == "paths") return {ObjectKind::Paths, Shape::One};
      // "webhooks" is mapped in both versions, unlike "components".
      if (key == "webhooks") return {ObjectKind::PathItem, Shape::MapOf};
      if (key == "components" && !v2) return {ObjectKind::Components, Shape::One};
      if (v2 && key == "definitions") return {ObjectKind::Schema, Shape::MapOf};
      if (v2 && key == "parameters") return {ObjectKind::Parameter, Shape::MapOf};
      if (v2 && key == "responses") return {ObjectKind::Response, Shape::MapOf};
      return other;
    // Every key here is a path or expression such as "/pets/{id}", so each holds one Path Item;
    // extension keys were already caught above.
    case ObjectKind::Paths:
    case ObjectKind::Callback:
      return {ObjectKind::PathItem, Shape::One};
    case ObjectKind::PathItem:
      if (IsMethod(key)) return {ObjectKind::Operation, Shape::One};
      if (key == "parameters") return {ObjectKind::Parameter, Shape::ListOf};
      return other;
    case ObjectKind::Operation:
      if (key == "parameters") return {ObjectKind::Parameter, Shape::ListOf};
      if (key == "requestBody") return {ObjectKind::RequestBody, Shape::One};
      if (key == "responses") return {ObjectKind::Responses, Shape::One};
      if (key == "callbacks") return {ObjectKind::Callback, Shape::MapOf};
      return other;
    case ObjectKind::Parameter:
    case ObjectKind::Header:
      if (key == "schema") return {ObjectKind::Schema, Shape::One};
      if (key == "content") return {ObjectKind::MediaType, Shape::MapOf};
      if (key == "examples" && !v2) return {ObjectKind::Example, Shape::MapOf};
      if (key == "items" && v2) return {ObjectKind::Schema, Shape::One};
      return other;
    case ObjectKind::RequestBody:
      if (key == "content") return {ObjectKind::MediaType, Shape::MapOf};
      return other;
    case ObjectKind::MediaType:
      if (key == "schema") return {ObjectKind::Schema, Shape::One};
      if (key == "examples") return {ObjectKind::Example, Shape::MapOf};
      if (key == "encoding") return {ObjectKind::Encoding, Shape::MapOf};
      return other;
    case ObjectKind::Encoding:
      if (key == "headers") return {ObjectKind::Header, Shape::MapOf};
      return other;
    // Every key of Responses, such as "200" or "default", holds one Response.
    case ObjectKind::Responses:
      return {ObjectKind::Response, Shape::One};
    case ObjectKind::Response:
      // A Swagger 2 response's headers become Skip, so nothing beneath them gets a kind of its
      // own.
      if (key == "headers") return {v2 ? ObjectKind::Skip : ObjectKind::Header, Shape::MapOf};
      if (key == "content") return {ObjectKind::MediaType, Shape::MapOf};
      if (key == "links") return {ObjectKind::Link, Shape::MapOf};
      if (key == "schema" && v2) return {ObjectKind::Schema, Shape::One};
      return other;
    case ObjectKind::Components:
      if (key == "schemas") return {ObjectKind::Schema, Shape::MapOf};
      if (key == "responses") return {ObjectKind::Response, Shape::MapOf};
      if (key == "parameters") return {ObjectKind::Parameter, Shape::MapOf};
      if (key == "examples") return {ObjectKind::Example, Shape::MapOf};
      if (key == "requestBodies") return {ObjectKind::RequestBody, Shape::MapOf};
      if (key == "headers") return {ObjectKind::Header, Shape::MapOf};
      if (key == "securitySchemes") return {ObjectKind::SecurityScheme, Shape::MapOf};
      if (key == "links") return {ObjectKind::Link, Shape::MapOf};
      if (key == "callbacks") return {ObjectKind::Callback, Shape::MapOf};
      if (key == "pathItems") return {ObjectKind::PathItem, Shape::MapOf};
      return other;
    // A schema ignores `other`: a key it does not list, such as "type", gets the empty rule, not
    // Object.
    case ObjectKind::Schema:
      if (key == "properties" || key == "patternProperties" || key == "$defs" || key == "definitions" ||
          key == "dependentSchemas") {
        return {ObjectKind::Schema, Shape::MapOf};
      }
      if (key == "allOf" || key == "anyOf" || key == "oneOf" || key == "prefixItems") return {ObjectKind::Schema, Shape::ListOf};
      // "items" may be one schema or a list of schemas, so both shapes are accepted.
      if (key == "items") return {ObjectKind::Schema, Shape::OneOrList};
      if (key == "additionalProperties" || key == "additionalItems" || key == "not" || key == "if" ||
          key == "then" || key == "else" || key == "contains" || key == "propertyNames" ||
          key == "unevaluatedItems" || key == "unevaluatedProperties" || key == "contentSchema") {
        return {ObjectKind::Schema, Shape::One};
      }
      if (IsExtensionKey(key)) return {ObjectKind::Extension, Shape::One};
      if (key == "xml" || key == "externalDocs") return {ObjectKind::Object, Shape::One};
      return {};
    case ObjectKind::Link:
      // A Link's "parameters" and "requestBody" hold values or expressions, so they get the empty
      // rule.
      if (key == "parameters" || key == "requestBody") return {};
      return other;
    default:
      return other;
  }
}

// Kinds that a Reference Object (or a schema's `$ref`) may stand for.
bool MayBeReference(ObjectKind ctx, Version version) {
  // Parameter, Response, Schema, PathItem and Extension accept a reference in every version.
  switch (ctx) {
    case ObjectKind::Parameter:
    case ObjectKind::Response:
    case ObjectKind::Schema:
    case ObjectKind::PathItem:
    case ObjectKind::Extension:
      return true;
    // These kinds accept a reference only outside Swagger 2.
    case ObjectKind::Header:
    case ObjectKind::RequestBody:
    case ObjectKind::Example:
    case ObjectKind::Link:
    case ObjectKind::Callback:
    case ObjectKind::SecurityScheme:
      return version != Version::Swagger2;
    default:
      return false;
  }
}

// The root's section that holds targets of this kind, or null: they are put in place.
const char* SectionName(ObjectKind ctx, Version version) {
  // Swagger 2 gathers targets in three root sections; every other kind gets null.
  if (version == Version::Swagger2) {
    switch (ctx) {
      case ObjectKind::Schema: return "definitions";
      case ObjectKind::Parameter: return "parameters";
      case ObjectKind::Response: return "responses";
      default: return nullptr;
    }
  }
  // For OpenAPI 3 these are keys of "components"; PathItem and other kinds get null.
  switch (ctx) {
    case ObjectKind::Schema: return "schemas";
    case ObjectKind::Parameter: return "parameters";
    case ObjectKind::Response: return "responses";
    case ObjectKind::Header: return "headers";
    case ObjectKind::RequestBody: return "requestBodies";
    case ObjectKind::Example: return "examples";
    case ObjectKind::Link: return "links";
    case ObjectKind::Callback: return "callbacks";
    case ObjectKind::SecurityScheme: return "securitySchemes";
    default: return nullptr;
  }
}

}  // namespace plugin::definition

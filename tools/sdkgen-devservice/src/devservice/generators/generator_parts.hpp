#pragma once
// Pieces shared by the language generators (internal to the generation service).

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/generators/generator.hpp"
#include "devservice/generators/sdk_model.hpp"

namespace devservice {

using GenerationResult = std::expected<std::vector<GeneratedFile>, std::vector<std::string>>;

struct OperationListing {
  std::string method;
  std::string path;
  std::string function;
  std::string client;
  std::string summary;
};

struct ModelListing {
  std::string schema;
  std::string type;
  std::string file;
};

// Files are relative to the SDK's top folder; the caller prefixes it.
GenerationResult GenerateKotlin(const SdkModel& sdk, std::string_view sdkName);
GenerationResult GenerateSwift(const SdkModel& sdk, std::string_view sdkName, bool server);

std::string Readme(const SdkModel& sdk, std::string_view sdkName, std::string_view platform,
                   const std::vector<OperationListing>& operations, const std::vector<ModelListing>& models,
                   std::string_view usage);

// Each schema's type name (schema name → type) in one language: its name in PascalCase, with
// "Model" appended when `reserved` says the language or the SDK's own code already uses it. Two
// schemas that end up with one type name are a problem, told in `language`'s terms.
using TypeNames = std::map<std::string, std::string>;
std::expected<TypeNames, std::vector<std::string>> ModelTypeNames(
    const SdkModel& sdk, std::string_view language, const std::function<bool(const std::string&)>& reserved);

// One file per model, `folder` + its type + `extension`, each listed for the README.
void AddModelFiles(const SdkModel& sdk, const TypeNames& typeNames, const std::string& folder,
                   std::string_view extension,
                   const std::function<std::string(const Model&, const std::string&)>& content,
                   std::vector<GeneratedFile>& files, std::vector<ModelListing>& listing);

// One argument of an operation's function: a parameter, or the request body.
struct Argument {
  std::string name;  // unique within the function; the language escapes it where it must
  const TypeRef* type = nullptr;
  bool required = false;
  const Parameter* parameter = nullptr;  // nullptr: the request body
};

// The parameters in the definition's order, then the body (named "body"), each under an
// identifier not yet in `taken`, which then holds it.
std::vector<Argument> OperationArguments(const Operation& op, std::set<std::string>& taken);

// The function's argument list: the required arguments first, then the optional ones, each as
// `declare` writes it, separated by ", ".
std::string ArgumentList(const std::vector<Argument>& arguments,
                         const std::function<std::string(const Argument&)>& declare);

// The first line of every generated source file: what it was generated from, and not to edit it.
std::string GeneratedHeader(const SdkModel& sdk);

// `base`, or `base` followed by 2, 3, ... when taken; the result is marked taken.
std::string Unique(const std::string& base, std::set<std::string>& taken);

// Text from the definition made safe for a one-line comment: line breaks become blanks,
// comment terminators are broken up, and it is cut at 200 bytes.
std::string CommentText(std::string_view text);

// The contents of a double-quoted string literal (backslash and quote escaped; `dollar` too
// for Kotlin, where "$" starts a template).
std::string QuotedLiteral(std::string_view text, bool escapeDollar);

}  // namespace devservice

// Android SDK: Kotlin sources using kotlinx.serialization, one data class per schema and one
// client interface per tag.

#include <algorithm>
#include <map>
#include <set>

#include "devservice/generators/generator_parts.hpp"
#include "devservice/generators/identifiers.hpp"
#include "support/ascii.hpp"

namespace devservice {
namespace {

// Words that member() wraps in backticks and that the constructor and Write() refuse as a package
// root or a model type name.
const std::set<std::string> kKeywords = {
    "as",    "break",     "class",  "continue", "do",    "else", "false", "for",   "fun",
    "if",    "in",        "interface", "is",    "null",  "object", "package", "return", "super",
    "this",  "throw",     "true",   "try",      "typealias", "typeof", "val", "var", "when", "while"};

// Type names that would shadow the types the generated code itself uses.
const std::set<std::string> kTakenTypeNames = {"Any",   "Unit",  "String", "Int",  "Long",        "Float",
                                               "Double", "Boolean", "List", "Map", "Nothing",     "Array",
                                               "JsonElement", "Serializable", "SerialName"};

// A keyword cannot stand bare as a property, parameter or function name, so "in" comes out as
// `in`; every other identifier is returned unchanged.
std::string member(const std::string& identifier) {
  return kKeywords.contains(identifier) ? "`" + identifier + "`" : identifier;
}

// Write() must run before the file builders, because typeText reads typeNames_, which Write()
// fills. usesJsonElement_ is cleared at the start of each file builder and set by typeText, so
// each file imports JsonElement only if its own body used it.
class KotlinWriter {
 public:
  KotlinWriter(const SdkModel& sdk, std::string_view sdkName) : sdk_(sdk), sdkName_(sdkName) {
    std::string root;
    // Only ASCII letters and digits survive, lowercased, so "My-Pets 2" gives the root "mypets2".
    for (char c : sdkName) {
      if (support::IsAsciiAlnum(c)) root += support::AsciiLower(c);
    }
    // An empty root, one that starts with a digit, or one that is a keyword gets the prefix "sdk":
    // "2go" becomes "sdk2go" and an empty root becomes "sdk". The package name therefore starts
    // with a letter.
    if (root.empty() || support::IsAsciiDigit(root[0]) || kKeywords.contains(root)) {
      root = "sdk" + root;
    }
    package_ = root;
  }

  GenerationResult Write() {
    // The predicate flags schema type names that would collide with kTakenTypeNames or a keyword.
    // The resulting mapping must exist before any typeText call.
    auto typeNames = ModelTypeNames(sdk_, "Kotlin", [](const std::string& type) {
      return kTakenTypeNames.contains(type) || kKeywords.contains(type);
    });
    // A naming failure ends generation with that error, and no files are produced.
    if (!typeNames) return std::unexpected(std::move(typeNames.error()));
    typeNames_ = std::move(*typeNames);

    std::vector<GeneratedFile> files;
    std::vector<ModelListing> modelListing;
    std::vector<OperationListing> operationListing;
    files.push_back({"README.md", ""});  // filled in last, once every name is known
    files.push_back({"build.gradle.kts", buildFile()});
    const std::string sourceRoot = "src/main/kotlin/" + package_ + "/";
    AddModelFiles(sdk_, typeNames_, sourceRoot + "models/", ".kt",
                  [this](const Model& model, const std::string& type) { return modelFile(model, type); }, files,
                  modelListing);
    // Tags that differ only in spelling ("pets", "Pets") share one interface.
    std::vector<std::string> interfaces;
    // The map keeps each interface's operations, but it iterates alphabetically, so the interfaces
    // vector records the first-seen tag order in which the files are written.
    std::map<std::string, std::vector<const Operation*>> byInterface;
    for (const auto& tag : sdk_.tags) {
      // A tag with no usable identifier characters falls back to "DefaultApi". Two tags that
      // produce the same name both add their operations to one list.
      const std::string name = EnsureIdentifier(PascalCase(tag), "Default") + "Api";
      // The name is recorded only the first time it appears, so merged spellings produce a single
      // file.
      if (!byInterface.contains(name)) interfaces.push_back(name);
      for (const auto& op : sdk_.operations) {
        if (op.tag == tag) byInterface[name].push_back(&op);
      }
    }
    for (const auto& name : interfaces) {
      const std::string file = sourceRoot + "apis/" + name + ".kt";
      // interfaceFile appends to operationListing as it goes, so at this point the listing is
      // grouped by interface.
      files.push_back({file, interfaceFile(name, byInterface[name], operationListing)});
    }
    // The sort puts README rows back into definition order. Because it is stable, rows that share
    // an order value keep their interface order.
    std::stable_sort(operationListing.begin(), operationListing.end(),
                     [&](const OperationListing& a, const OperationListing& b) {
                       return order(a) < order(b);
                     });
    // The README is built last, because it needs the final function names and the model listing
    // gathered above.
    files[0].content = Readme(sdk_, sdkName_, "android", operationListing, modelListing, usage());
    return files;
  }

 private:
  // Operations are listed in the README in the order of the definition.
  std::size_t order(const OperationListing& listing) const {
    // The index of the first operation with the same method and path becomes the sort key. A
    // listing that matches no operation gets size(), which sorts it to the end.
    for (std::size_t i = 0; i < sdk_.operations.size(); ++i) {
      if (sdk_.operations[i].method == listing.method && sdk_.operations[i].path == listing.path) return i;
    }
    return sdk_.operations.size();
  }

  std::string header() const { return GeneratedHeader(sdk_); }

  // Array and Map recurse on element, which the model reader always sets for those kinds. A Model
  // whose schema has no type name, and Any, both become JsonElement.
  std::string typeText(const TypeRef& type) {
    using Kind = TypeRef::Kind;
    switch (type.kind) {
      case Kind::String: return "String";
      case Kind::Int32: return "Int";
      case Kind::Int64: return "Long";
      case Kind::Float: return "Float";
      case Kind::Double: return "Double";
      case Kind::Bool: return "Boolean";
      case Kind::Array: return "List<" + typeText(*type.element) + ">";
      case Kind::Map: return "Map<String, " + typeText(*type.element) + ">";
      case Kind::Model: {
        auto found = typeNames_.find(type.model);
        if (found != typeNames_.end()) return found->second;
        break;
      }
      case Kind::Any: break;
    }
    // Recording the fallback here lets the current file builder add the JsonElement import after
    // its body is written.
    usesJsonElement_ = true;
    return "JsonElement";
  }

  // The group is the package name, and the version is the definition's version passed through
  // QuotedLiteral so that it fits inside the Kotlin string.
  std::string buildFile() const {
    return header() +
           "plugins {\n"
           "    kotlin(\"jvm\") version \"1.9.24\"\n"
           "    kotlin(\"plugin.serialization\") version \"1.9.24\"\n"
           "}\n\n"
           "group = \"" + package_ + "\"\n"
           "version = \"" + QuotedLiteral(sdk_.version, true) + "\"\n\n"
           "repositories {\n    mavenCentral()\n}\n\n"
           "dependencies {\n"
           "    implementation(\"org.jetbrains.kotlinx:kotlinx-serialization-json:1.6.3\")\n"
           "}\n";
  }

  std::string modelFile(const Model& model, const std::string& type) {
    // The flag is reset here because the imports are chosen only after the whole body has been
    // built.
    usesJsonElement_ = false;
    bool usesSerialName = false;
    std::string body;
    if (!model.description.empty()) body += "/** " + CommentText(model.description) + " */\n";
    if (model.kind == Model::Kind::Enum) {
      body += "@Serializable\nenum class " + type + " {\n";
      std::set<std::string> taken;
      for (const auto& value : model.cases) {
        // @SerialName keeps the exact wire value, while Unique keeps apart two values that map to
        // the same entry name.
        const std::string entry = Unique(EnsureIdentifier(UpperSnake(value), "EMPTY"), taken);
        body += "    @SerialName(\"" + QuotedLiteral(value, true) + "\") " + entry + ",\n";
      }
      body += "}\n";
      usesSerialName = true;
    } else if (model.kind == Model::Kind::Alias) {
      body += "typealias " + type + " = " + typeText(model.aliased) + "\n";
    } else if (model.fields.empty()) {
      // A Kotlin data class needs at least one constructor parameter, so a schema with no fields
      // becomes a plain class.
      body += "@Serializable\nclass " + type + "\n";
    } else {
      body += "@Serializable\ndata class " + type + "(\n";
      std::set<std::string> taken;
      for (const auto& field : model.fields) {
        const std::string name = Unique(EnsureIdentifier(CamelCase(field.jsonName), "value"), taken);
        if (!field.description.empty()) body += "    /** " + CommentText(field.description) + " */\n";
        body += "    ";
        // The annotation is emitted only when the property name differs from the JSON key:
        // "pet_id" becomes petId with @SerialName("pet_id").
        if (name != field.jsonName) {
          body += "@SerialName(\"" + QuotedLiteral(field.jsonName, true) + "\") ";
          usesSerialName = true;
        }
        body += "val " + member(name) + ": " + typeText(field.type);
        // Optional fields are nullable with a null default, so decoding succeeds when the key is
        // absent.
        body += field.required ? ",\n" : "? = null,\n";
      }
      body += ")\n";
    }
    std::string imports;
    if (usesSerialName) imports += "import kotlinx.serialization.SerialName\n";
    if (model.kind != Model::Kind::Alias) imports += "import kotlinx.serialization.Serializable\n";
    if (usesJsonElement_) imports += "import kotlinx.serialization.json.JsonElement\n";
    return header() + "package " + package_ + ".models\n\n" + (imports.empty() ? "" : imports + "\n") + body;
  }

  std::string interfaceFile(const std::string& name, const std::vector<const Operation*>& operations,
                            std::vector<OperationListing>& listing) {
    usesJsonElement_ = false;
    std::string body = "/** Operations of the " + CommentText(sdk_.title) + " API. Base URL: " +
                       CommentText(sdk_.baseUrl) + " */\ninterface " + name + " {\n";
    // Function names are made unique only within this interface. The unique name is also the one
    // recorded in the README listing.
    std::set<std::string> functions;
    bool first = true;
    for (const Operation* op : operations) {
      const std::string function = Unique(op->name, functions);
      listing.push_back({op->method, op->path, function, name, op->summary});
      if (!first) body += "\n";
      first = false;
      body += "    /** " + op->method + " " + CommentText(op->path);
      if (!op->summary.empty()) body += ": " + CommentText(op->summary);
      body += " */\n    fun " + member(function) + "(";
      // Argument names are deduplicated per operation, and optional arguments become nullable with
      // a null default.
      std::set<std::string> names;
      body += ArgumentList(OperationArguments(*op, names), [this](const Argument& argument) {
        return member(argument.name) + ": " + typeText(*argument.type) + (argument.required ? "" : "? = null");
      });
      body += ")";
      // Without a result type the function has no declared return type.
      if (op->result) body += ": " + typeText(*op->result);
      body += "\n";
    }
    body += "}\n";
    std::string imports;
    // A wildcard import of the models package is added whenever the definition has any schema,
    // whether or not this interface uses one.
    if (!sdk_.models.empty()) imports += "import " + package_ + ".models.*\n";
    if (usesJsonElement_) imports += "import kotlinx.serialization.json.JsonElement\n";
    return header() + "package " + package_ + ".apis\n\n" + (imports.empty() ? "" : imports + "\n") + body;
  }

  std::string usage() const {
    return "Kotlin sources for an Android or JVM module, in the packages `" + package_ + ".models` and `" +
           package_ +
           ".apis`. The models use kotlinx.serialization (`org.jetbrains.kotlinx:kotlinx-serialization-json`, "
           "see `build.gradle.kts`); implement the client interfaces with the HTTP library of your app.";
  }

  const SdkModel& sdk_;
  std::string sdkName_;
  std::string package_;
  TypeNames typeNames_;  // schema name → Kotlin type
  // Per-file flag, set by typeText and read once that file's body is complete.
  bool usesJsonElement_ = false;
};

}  // namespace

// A fresh writer per call, so no names or flags carry over between SDKs.
GenerationResult GenerateKotlin(const SdkModel& sdk, std::string_view sdkName) {
  return KotlinWriter(sdk, sdkName).Write();
}

}  // namespace devservice

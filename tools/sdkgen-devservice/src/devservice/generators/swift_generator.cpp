// iOS and server-side Swift SDKs: a Swift package with one Codable type per schema and one
// client type whose methods call the API with URLSession.

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "devservice/generators/generator_parts.hpp"
#include "devservice/generators/identifiers.hpp"
#include "devservice/generators/swift_support.hpp"

namespace devservice {
namespace {

// Names that swiftMember escapes with backticks and that type names and the module name must
// avoid. The list includes Any, Self and self.
const std::set<std::string> kSwiftKeywords = {
    "associatedtype", "class",  "deinit",  "enum",   "extension", "fileprivate", "func",   "import",
    "init",           "inout",  "internal", "let",   "open",      "operator",    "private", "precedencegroup",
    "protocol",       "public", "rethrows", "static", "struct",   "subscript",   "typealias", "var",
    "break",          "case",   "catch",   "continue", "default", "defer",       "do",     "else",
    "fallthrough",    "for",    "guard",   "if",     "in",        "repeat",      "return", "throw",
    "switch",         "where",  "while",   "Any",    "as",        "await",       "false",  "is",
    "nil",            "self",   "Self",    "super",  "throws",    "true",        "try"};

// Types the generated code itself relies on, including those declared in the support file, which
// schema types must not shadow.
const std::set<std::string> kSwiftTakenTypeNames = {"Type",   "Protocol", "String", "Int",   "Int32",     "Int64",
                                               "Float",  "Double",   "Bool",   "Array", "Dictionary", "Data",
                                               "URL",    "Error",    "Codable", "JSONValue", "APIError",
                                               "APIRequest", "APISupport"};

// Keywords are wrapped in backticks so they work as property, case, parameter or function names,
// such as `default`.
std::string swiftMember(const std::string& identifier) {
  return kSwiftKeywords.contains(identifier) ? "`" + identifier + "`" : identifier;
}

// How a value becomes text in a URL or header.
struct TextExpression {
  // A Swift expression that yields the value's text. throws means the caller must put "try" in
  // front of it.
  std::string code;
  bool throws = false;
};

// Write() fills typeNames_ and models_ first, because typeText, textOf, modelOf and onDirectCycle
// read them. models_ points into sdk_, which must outlive the writer.
class SwiftWriter {
 public:
  SwiftWriter(const SdkModel& sdk, std::string_view sdkName, bool server)
      : sdk_(sdk), sdkName_(sdkName), server_(server) {
    // A module whose name collides with a keyword or a taken type gets the suffix "SDK", so a
    // module named String becomes StringSDK.
    module_ = EnsureIdentifier(PascalCase(sdkName), "SDK");
    if (kSwiftKeywords.contains(module_) || kSwiftTakenTypeNames.contains(module_)) module_ += "SDK";
    client_ = module_ + "Client";
  }

  GenerationResult Write() {
    // Schema types may not take the module or client name either, since both are declared in the
    // same module.
    auto typeNames = ModelTypeNames(sdk_, "Swift", [this](const std::string& type) {
      return kSwiftTakenTypeNames.contains(type) || kSwiftKeywords.contains(type) || type == module_ || type == client_;
    });
    if (!typeNames) return std::unexpected(std::move(typeNames.error()));
    typeNames_ = std::move(*typeNames);
    for (const auto& model : sdk_.models) models_[model.name] = &model;

    std::vector<GeneratedFile> files;
    std::vector<ModelListing> modelListing;
    std::vector<OperationListing> operationListing;
    files.push_back({"README.md", ""});  // filled in last, once every name is known
    files.push_back({"Package.swift", packageFile()});
    const std::string sourceRoot = "Sources/" + module_ + "/";
    AddModelFiles(sdk_, typeNames_, sourceRoot + "Models/", ".swift",
                  [this](const Model& model, const std::string& type) { return modelFile(model, type); }, files,
                  modelListing);
    // clientFile fills operationListing, so it must run before the README is built.
    files.push_back({sourceRoot + client_ + ".swift", clientFile(operationListing)});
    files.push_back({sourceRoot + "APISupport.swift", kSwiftSupport});
    files[0].content = Readme(sdk_, sdkName_, server_ ? "server_swift" : "ios_swift", operationListing,
                              modelListing, usage());
    return files;
  }

 private:
  std::string header() const { return GeneratedHeader(sdk_); }

  // Returns null for anything that is not a Model kind or whose name is not among the schemas.
  const Model* modelOf(const TypeRef& type) const {
    if (type.kind != TypeRef::Kind::Model) return nullptr;
    auto found = models_.find(type.model);
    return found == models_.end() ? nullptr : found->second;
  }

  std::string typeText(const TypeRef& type) const {
    using Kind = TypeRef::Kind;
    switch (type.kind) {
      case Kind::String: return "String";
      case Kind::Int32: return "Int32";
      case Kind::Int64: return "Int64";
      case Kind::Float: return "Float";
      case Kind::Double: return "Double";
      case Kind::Bool: return "Bool";
      case Kind::Array: return "[" + typeText(*type.element) + "]";
      case Kind::Map: return "[String: " + typeText(*type.element) + "]";
      // Only known models use their Swift name; anything else falls back to JSONValue.
      case Kind::Model:
        if (modelOf(type) != nullptr) return typeNames_.at(type.model);
        break;
      case Kind::Any: break;
    }
    return "JSONValue";
  }

  TextExpression textOf(const TypeRef& type, const std::string& value, int depth = 0) const {
    using Kind = TypeRef::Kind;
    // Strings pass through unchanged, and numbers and booleans go through String(describing:), so
    // an Int32 argument limit gives "String(describing: limit)". Enums use their raw value, and
    // aliases use their target type up to 8 levels deep. Everything else is JSON-encoded by a
    // throwing helper.
    switch (type.kind) {
      case Kind::String: return {value};
      case Kind::Int32:
      case Kind::Int64:
      case Kind::Float:
      case Kind::Double:
      case Kind::Bool: return {"String(describing: " + value + ")"};
      case Kind::Model:
        if (const Model* model = modelOf(type)) {
          if (model->kind == Model::Kind::Enum) return {value + ".rawValue"};
          if (model->kind == Model::Kind::Alias && depth < 8) return textOf(model->aliased, value, depth + 1);
        }
        break;
      default: break;
    }
    return {"APISupport.jsonText(" + value + ")", true};
  }

  // A struct cannot hold itself directly, so models on a cycle of direct references are classes.
  bool onDirectCycle(const Model& start) const {
    // Only direct Object fields are followed, not arrays or maps. seen stops the walk on cycles
    // that do not pass through start. If A has a B field and B has an A field, both become
    // classes.
    std::set<std::string> seen;
    std::function<bool(const Model&)> reaches = [&](const Model& model) {
      for (const auto& field : model.fields) {
        const Model* next = modelOf(field.type);
        if (next == nullptr || next->kind != Model::Kind::Object) continue;
        if (next->name == start.name) return true;
        if (seen.insert(next->name).second && reaches(*next)) return true;
      }
      return false;
    };
    return reaches(start);
  }

  std::string packageFile() const {
    // Server packages list only macOS, while client packages also list iOS.
    const std::string platforms = server_ ? "[.macOS(.v12)]" : "[.iOS(.v15), .macOS(.v12)]";
    return "// swift-tools-version:5.5\n" + header() +
           "import PackageDescription\n\n"
           "let package = Package(\n"
           "    name: \"" + module_ + "\",\n"
           "    platforms: " + platforms + ",\n"
           "    products: [.library(name: \"" + module_ + "\", targets: [\"" + module_ + "\"])],\n"
           "    targets: [.target(name: \"" + module_ + "\", path: \"Sources/" + module_ + "\")]\n"
           ")\n";
  }

  std::string modelFile(const Model& model, const std::string& type) const {
    std::string body = header() + "import Foundation\n\n";
    if (!model.description.empty()) body += "/// " + CommentText(model.description) + "\n";
    if (model.kind == Model::Kind::Enum) {
      body += "public enum " + type + ": String, Codable, CaseIterable {\n";
      std::set<std::string> taken;
      for (const auto& value : model.cases) {
        // The raw value keeps the exact JSON string, whatever the case name is.
        const std::string name = Unique(EnsureIdentifier(CamelCase(value), "empty"), taken);
        body += "    case " + swiftMember(name) + " = \"" + QuotedLiteral(value, false) + "\"\n";
      }
      return body + "}\n";
    }
    if (model.kind == Model::Kind::Alias) return body + "public typealias " + type + " = " + typeText(model.aliased) + "\n";

    body += onDirectCycle(model) ? "public final class " + type + ": Codable {\n" : "public struct " + type + ": Codable {\n";
    std::set<std::string> taken;
    std::vector<std::pair<std::string, const Field*>> fields;
    for (const auto& field : model.fields) {
      // Names are fixed once, because the properties, the initializer and CodingKeys must all use
      // the same ones.
      fields.emplace_back(Unique(EnsureIdentifier(CamelCase(field.jsonName), "value"), taken), &field);
    }
    for (const auto& [name, field] : fields) {
      if (!field->description.empty()) body += "    /// " + CommentText(field->description) + "\n";
      // Fields that are not required become optionals, and their initializer parameters default to
      // nil.
      body += "    public var " + swiftMember(name) + ": " + typeText(field->type) + (field->required ? "" : "?") + "\n";
    }
    body += fields.empty() ? "" : "\n";
    body += "    public init(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& [name, field] = fields[i];
      body += (i == 0 ? "" : ", ") + swiftMember(name) + ": " + typeText(field->type) + (field->required ? "" : "? = nil");
    }
    body += ") {\n";
    for (const auto& [name, field] : fields) body += "        self." + swiftMember(name) + " = " + swiftMember(name) + "\n";
    body += "    }\n";
    // CodingKeys is needed only if some name differs from its JSON key. When it is emitted it
    // lists every property, since Codable covers only the cases present.
    const bool renamed =
        std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first != f.second->jsonName; });
    if (renamed) {
      body += "\n    enum CodingKeys: String, CodingKey {\n";
      for (const auto& [name, field] : fields) {
        body += "        case " + swiftMember(name);
        if (name != field->jsonName) body += " = \"" + QuotedLiteral(field->jsonName, false) + "\"";
        body += "\n";
      }
      body += "    }\n";
    }
    return body + "}\n";
  }

  // "/pets/{petId}" → "/pets/" + APISupport.pathSegment(petIdPath)
  static std::string pathExpression(const std::string& path, const std::map<std::string, std::string>& locals) {
    // Literal text is buffered and flushed as one quoted piece, so "/a/{id}/b" with id mapped to
    // idPath gives "/a/" + APISupport.pathSegment(idPath) + "/b".
    std::string code;
    std::string literal;
    auto flush = [&] {
      if (literal.empty()) return;
      code += (code.empty() ? "\"" : " + \"") + QuotedLiteral(literal, false) + "\"";
      literal.clear();
    };
    std::size_t i = 0;
    while (i < path.size()) {
      const std::size_t close = path[i] == '{' ? path.find('}', i) : std::string::npos;
      // A placeholder with no matching local, or a '{' with no closing brace, is copied literally.
      // An empty path gives "".
      if (close != std::string::npos) {
        auto local = locals.find(path.substr(i + 1, close - i - 1));
        if (local != locals.end()) {
          flush();
          code += (code.empty() ? "" : " + ") + std::string("APISupport.pathSegment(") + local->second + ")";
          i = close + 1;
          continue;
        }
      }
      literal += path[i++];
    }
    flush();
    return code.empty() ? "\"\"" : code;
  }

  std::string operationCode(const Operation& op, const std::string& function) const {
    // The locals that the generated body declares are reserved, so no argument can be named
    // request, data or item.
    std::set<std::string> names = {"request", "data", "item"};
    const std::vector<Argument> arguments = OperationArguments(op, names);

    std::string code = "    /// " + op.method + " " + CommentText(op.path);
    if (!op.summary.empty()) code += ": " + CommentText(op.summary);
    code += "\n    public func " + swiftMember(function) + "(";
    code += ArgumentList(arguments, [this](const Argument& argument) {
      return swiftMember(argument.name) + ": " + typeText(*argument.type) + (argument.required ? "" : "? = nil");
    });
    code += ") async throws";
    if (op.result) code += " -> " + typeText(*op.result);
    code += " {\n";

    std::map<std::string, std::string> pathLocals;
    for (const Argument& argument : arguments) {
      const Parameter* parameter = argument.parameter;
      if (parameter == nullptr || parameter->in != "path") continue;
      const std::string& name = argument.name;
      // Each path value gets its own local, such as petIdPath, kept unique against the argument
      // names.
      const std::string local = Unique(name + "Path", names);
      const TextExpression text = textOf(parameter->type, swiftMember(name));
      code += "        let " + local + " = " + (text.throws ? "try " : "") + text.code + "\n";
      // The key is the parameter's original name, which is what appears between the braces in the
      // path.
      pathLocals[parameter->name] = local;
    }
    const std::string create = "request = APIRequest(method: \"" + op.method + "\", path: " +
                               pathExpression(op.path, pathLocals) + ")\n";
    std::string changes;  // statements that fill in the request
    for (const Argument& argument : arguments) {
      const Parameter* parameter = argument.parameter;
      if (parameter == nullptr || parameter->in == "path") continue;
      const std::string& name = argument.name;
      const std::string value = swiftMember(name);
      const std::string quoted = "\"" + QuotedLiteral(parameter->name, false) + "\"";
      // Headers are set in a dictionary, cookies are appended as "name=value", formData goes to
      // the form list and everything else to the query.
      auto statement = [&](const std::string& text) -> std::string {
        if (parameter->in == "header") return "request.headers[" + quoted + "] = " + text;
        if (parameter->in == "cookie") return "request.cookies.append(" + quoted + " + \"=\" + " + text + ")";
        const std::string list = parameter->in == "formData" ? "request.form" : "request.query";
        return list + ".append(URLQueryItem(name: " + quoted + ", value: " + text + "))";
      };
      std::string line;
      // Arrays in the query or form repeat the parameter once per item. Array headers and cookies
      // are JSON-encoded as a whole by textOf.
      if (parameter->type.kind == TypeRef::Kind::Array && parameter->in != "header" && parameter->in != "cookie") {
        const TextExpression text = textOf(*parameter->type.element, "item");
        line = "for item in " + value + " { " + (text.throws ? "try " : "") + statement(text.code) + " }";
      } else {
        const TextExpression text = textOf(parameter->type, value);
        line = (text.throws ? "try " : "") + statement(text.code);
      }
      // Optional arguments are unwrapped with if let under the same name, so the line inside reads
      // the unwrapped value.
      changes += parameter->required ? "        " + line + "\n"
                                     : "        if let " + value + " = " + value + " { " + line + " }\n";
    }
    if (op.body) {
      const std::string value = swiftMember(arguments.back().name);  // the body comes last
      const std::string assign = "request.body = try APISupport.encode(" + value + ")";
      changes += op.body->required ? "        " + assign + "\n"
                                   : "        if let " + value + " = " + value + " { " + assign + " }\n";
      // JSON media types other than the default, such as application/merge-patch+json, set the
      // content type explicitly.
      if (op.body->mediaType.find("json") != std::string::npos && op.body->mediaType != "application/json") {
        changes += "        request.contentType = \"" + QuotedLiteral(op.body->mediaType, false) + "\"\n";
      }
    }
    // The request is a var only when statements follow that change it.
    code += (changes.empty() ? "        let " : "        var ") + create + changes;
    const std::string send = "try await APISupport.send(request, baseURL: self.baseURL, session: self.session, "
                             "headers: self.headers)";
    if (op.result) {
      code += "        let data = " + send + "\n";
      code += "        return try APISupport.decode(" + typeText(*op.result) + ".self, from: data)\n";
    } else {
      code += "        _ = " + send + "\n";
    }
    return code + "    }\n";
  }

  std::string clientFile(std::vector<OperationListing>& listing) const {
    std::string code = header() +
                       "import Foundation\n#if canImport(FoundationNetworking)\nimport FoundationNetworking\n#endif\n\n"
                       "/// Client of the " + CommentText(sdk_.title) + " API " + CommentText(sdk_.version) + ".\n"
                       "public struct " + client_ + " {\n"
                       "    public var baseURL: URL\n"
                       "    public var session: URLSession\n"
                       "    /// Sent with every request, such as \"Authorization\".\n"
                       "    public var headers: [String: String]\n\n"
                       "    public init(baseURL: URL = URL(string: \"" + QuotedLiteral(sdk_.baseUrl, false) +
                       "\")!, session: URLSession = .shared, headers: [String: String] = [:]) {\n"
                       "        self.baseURL = baseURL\n"
                       "        self.session = session\n"
                       "        self.headers = headers\n"
                       "    }\n";
    // Function names are unique across the whole client, and "init" is reserved for the
    // initializer.
    std::set<std::string> functions = {"init"};
    std::map<const Operation*, std::string> names;
    // Names are assigned in definition order before any code is written. The README therefore
    // lists operations in that order, while the code is grouped by tag.
    for (const auto& op : sdk_.operations) names[&op] = Unique(op.name, functions);
    for (const auto& op : sdk_.operations) {
      listing.push_back({op.method, op.path, names[&op], client_, op.summary});
    }
    for (const auto& tag : sdk_.tags) {
      code += "\n    // MARK: - " + CommentText(tag) + "\n";
      for (const auto& op : sdk_.operations) {
        if (op.tag == tag) code += "\n" + operationCode(op, names[&op]);
      }
    }
    return code + "}\n";
  }

  std::string usage() const {
    return std::string("A Swift package (`Package.swift`) with the library `") + module_ + "`. Create a `" + client_ +
           "` with the API's base URL and call its `async` methods; " +
           (server_ ? "on Linux it uses FoundationNetworking." : "it needs iOS 15 or macOS 12.");
  }

  const SdkModel& sdk_;
  std::string sdkName_;
  bool server_;
  std::string module_;
  std::string client_;
  // Filled by Write(). typeText uses it only for models that modelOf can find.
  TypeNames typeNames_;                         // schema name → Swift type
  std::map<std::string, const Model*> models_;      // schema name → model
};

}  // namespace

// server selects the platform list, the README platform label and the usage text.
GenerationResult GenerateSwift(const SdkModel& sdk, std::string_view sdkName, bool server) {
  return SwiftWriter(sdk, sdkName, server).Write();
}

}  // namespace devservice

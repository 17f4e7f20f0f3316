#include "devservice/generators/generator.hpp"

#include <set>

#include "devservice/generators/generator_parts.hpp"
#include "devservice/generators/identifiers.hpp"
#include "devservice/generators/sdk_model.hpp"

namespace devservice {
namespace {

// The plugin refuses to unpack entries whose names reach 150 bytes.
constexpr std::size_t kMaxEntryName = 149;
constexpr std::size_t kMaxSdkName = 64;

}  // namespace

bool IsSupportedPlatform(std::string_view platform) {
  return platform == "android" || platform == "ios_swift" || platform == "server_swift";
}

std::optional<std::string> SdkNameProblem(std::string_view name) {
  if (name.empty()) return "the SDK name is empty";
  if (name.size() > kMaxSdkName) return "the SDK name is longer than 64 bytes";
  if (name == "." || name == ".." || name.front() == '.') return "the SDK name may not begin with \".\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the SDK name contains a control character";
    if (c == '/' || c == '\\' || c == ':') return "the SDK name may not contain \"/\", \"\\\" or \":\"";
  }
  return std::nullopt;
}

std::expected<std::vector<GeneratedFile>, std::vector<std::string>> GenerateSdk(const Json& document,
                                                                                std::string_view sdkName,
                                                                                std::string_view platform) {
  if (auto problem = SdkNameProblem(sdkName)) return std::unexpected(std::vector<std::string>{*problem});
  const SdkModel sdk = BuildSdkModel(document);
  GenerationResult files = platform == "android" ? GenerateKotlin(sdk, sdkName)
                           : platform == "ios_swift"
                               ? GenerateSwift(sdk, sdkName, false)
                               : platform == "server_swift"
                                     ? GenerateSwift(sdk, sdkName, true)
                                     : GenerationResult(std::unexpected(std::vector<std::string>{
                                           "unsupported platform " + std::string(platform)}));
  if (!files) return files;
  std::vector<std::string> problems;
  for (auto& file : *files) {
    file.path = std::string(sdkName) + "/" + file.path;
    if (file.path.size() > kMaxEntryName) {
      problems.push_back("The file name " + file.path + " is too long for the archive (" +
                         std::to_string(file.path.size()) + " bytes, at most 149)");
    }
  }
  if (!problems.empty()) return std::unexpected(std::move(problems));
  return files;
}

std::expected<TypeNames, std::vector<std::string>> ModelTypeNames(
    const SdkModel& sdk, std::string_view language, const std::function<bool(const std::string&)>& reserved) {
  TypeNames typeNames;
  std::vector<std::string> problems;
  std::map<std::string, std::string> owners;  // type name → schema name
  for (const auto& model : sdk.models) {
    std::string type = EnsureIdentifier(PascalCase(model.name), "Model");
    if (reserved(type)) type += "Model";
    auto [it, fresh] = owners.emplace(type, model.name);
    if (!fresh) {
      problems.push_back("The schemas '" + it->second + "' and '" + model.name + "' both become the " +
                         std::string(language) + " type " + type);
    }
    typeNames[model.name] = type;
  }
  if (!problems.empty()) return std::unexpected(std::move(problems));
  return typeNames;
}

void AddModelFiles(const SdkModel& sdk, const TypeNames& typeNames, const std::string& folder,
                   std::string_view extension,
                   const std::function<std::string(const Model&, const std::string&)>& content,
                   std::vector<GeneratedFile>& files, std::vector<ModelListing>& listing) {
  for (const auto& model : sdk.models) {
    const std::string& type = typeNames.at(model.name);
    const std::string file = folder + type + std::string(extension);
    files.push_back({file, content(model, type)});
    listing.push_back({model.name, type, file});
  }
}

std::vector<Argument> OperationArguments(const Operation& op, std::set<std::string>& taken) {
  std::vector<Argument> arguments;
  for (const auto& parameter : op.parameters) {
    arguments.push_back({Unique(EnsureIdentifier(CamelCase(parameter.name), "value"), taken), &parameter.type,
                         parameter.required, &parameter});
  }
  if (op.body) arguments.push_back({Unique("body", taken), &op.body->type, op.body->required, nullptr});
  return arguments;
}

std::string ArgumentList(const std::vector<Argument>& arguments,
                         const std::function<std::string(const Argument&)>& declare) {
  std::string list;
  for (const bool required : {true, false}) {
    for (const auto& argument : arguments) {
      if (argument.required == required) list += (list.empty() ? "" : ", ") + declare(argument);
    }
  }
  return list;
}

std::string GeneratedHeader(const SdkModel& sdk) {
  return "// Generated from " + CommentText(sdk.title) + " " + CommentText(sdk.version) +
         " by the SDK generation service. Do not edit.\n";
}

std::string Unique(const std::string& base, std::set<std::string>& taken) {
  std::string candidate = base;
  for (int suffix = 2; taken.contains(candidate); ++suffix) candidate = base + std::to_string(suffix);
  taken.insert(candidate);
  return candidate;
}

std::string CommentText(std::string_view text) {
  std::string result;
  std::size_t i = 0;
  for (; i < text.size() && result.size() < 200; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      result += ' ';
    } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
      result += "* ";
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      result += "/ ";
    } else {
      result += c;
    }
  }
  if (i < text.size()) {
    // Cut: do not leave half of a UTF-8 sequence behind.
    while (!result.empty() && (static_cast<unsigned char>(result.back()) & 0xC0) == 0x80) result.pop_back();
    if (!result.empty() && (static_cast<unsigned char>(result.back()) & 0xC0) == 0xC0) result.pop_back();
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

std::string QuotedLiteral(std::string_view text, bool escapeDollar) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\\': result += "\\\\"; break;
      case '"': result += "\\\""; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      case '$':
        result += escapeDollar ? "\\$" : "$";
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace devservice

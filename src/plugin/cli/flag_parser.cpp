// Flag parsing of one command's arguments.
#include <optional>

#include "plugin/cli/cli_app.hpp"
#include "support/format.hpp"

namespace plugin::cli {

namespace {

// The built-in help flag, matched only when the command defines no flag spelled "help" or "h"; it
// sets ParsedArguments::Help rather than an entry in Values.
const FlagDefinition kHelpFlag{"help, h", "show help", FlagKind::Bool};

// Only these twelve spellings are accepted; any other text, "yes" or "" included, gives no value,
// which the caller reports as an invalid boolean.
std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return std::nullopt;
}

// Matches every spelling of each flag exactly; when two definitions share a spelling the earlier
// one wins.
const FlagDefinition* findFlag(std::span<const FlagDefinition> flags, std::string_view name) {
  for (const auto& flag : flags) {
    for (const auto& spelling : flag.Names()) {
      if (spelling == name) return &flag;
    }
  }
  return nullptr;
}

void appendRest(std::vector<std::string>& into, std::span<const std::string> args, std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) into.push_back(args[i]);
}

}  // namespace

support::Expected<ParsedArguments> ParseArguments(std::span<const FlagDefinition> flags,
                                                  std::span<const std::string> args,
                                                  bool stopAtPositional) {
  // A command that defines its own help flag gets no built-in one.
  const bool builtInHelp = findFlag(flags, "help") == nullptr && findFlag(flags, "h") == nullptr;
  ParsedArguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {  // "" and a lone "-" are positional too
      if (stopAtPositional) {
        appendRest(parsed.Positional, args, i);
        break;
      }
      parsed.Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      appendRest(parsed.Positional, args, i + 1);
      break;
    }
    // One or two dashes are stripped, so "-out" and "--out" are the same flag; "---out" leaves
    // "-out" and "-=x" leaves "=x", both bad syntax.
    const std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return support::Fail(support::Sprintf("bad flag syntax: %s", arg));
    }
    std::string name(body);
    std::optional<std::string> value;
    // Split at the first "=": "--out=a=b" gives the name "out" and the value "a=b"; an empty value
    // after "=" still counts as given.
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      value = std::string(body.substr(eq + 1));
    }
    const FlagDefinition* flag = findFlag(flags, name);
    const bool isHelp = flag == nullptr && builtInHelp && (name == "help" || name == "h");
    if (isHelp) flag = &kHelpFlag;
    if (flag == nullptr) {
      return support::Fail(support::Sprintf("flag provided but not defined: -%s", name));
    }
    // A bool flag never takes the next argument: "--v false" sets v to "true" and leaves "false"
    // positional.
    if (flag->Kind == FlagKind::Bool) {
      bool on = true;
      if (value) {
        const auto parsedBool = parseBool(*value);
        if (!parsedBool) {
          return support::Fail(support::Sprintf("invalid boolean value %q for -%s: parse error", *value, name));
        }
        on = *parsedBool;
      }
      if (isHelp) {
        parsed.Help = on;
      } else {
        // Stored under the primary name, so every spelling writes the same entry and a later
        // occurrence overwrites an earlier one.
        parsed.Values[flag->PrimaryName()] = on ? "true" : "false";
      }
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return support::Fail(support::Sprintf("flag needs an argument: -%s", name));
      }
      value = args[++i];  // the next argument is the value, even when it starts with a dash
    }
    parsed.Values[flag->PrimaryName()] = *value;
  }
  return parsed;
}

}  // namespace plugin::cli

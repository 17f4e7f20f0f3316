/*
 * Parses a command line into global flags and one command, and renders help text. Run reads the
 * global flags up to the first plain word, then shows help or the version, or looks that word up
 * among Commands. It parses the remaining words with the command's own flags and calls the
 * command's Action through an Invocation. A flag's name lists comma-separated spellings, and the
 * first spelling is the key its value is looked up by. Command help comes from a text template
 * that start-up can replace, filled with the command's fields.
 */
#include "plugin/cli/cli_app.hpp"

#include <utility>

#include "support/column_aligner.hpp"
#include "support/format.hpp"
#include "support/text.hpp"
#include "support/text_template.hpp"
#include "support/value.hpp"

namespace plugin::cli {

namespace {

// Until start-up installs the program's own, help has the plain headings.
std::string& helpTemplate() {
  // The with blocks print their section only for a non-empty field, and range puts each flag's
  // help line on its own line.
  static std::string text =
      "NAME:\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\nALIAS:\n   {{.}}{{end}}\n\n"
      "USAGE:\n   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n{{with .Flags}}\n"
      "OPTIONS:\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";
  return text;
}

// These flags are parsed before the command word, and both are plain switches.
const FlagDefinition kAppFlags[] = {
    {"help, h", "show help", FlagKind::Bool},
    {"version, v", "print the version", FlagKind::Bool},
};

}  // namespace

// For example, "help, h" gives "help"; a name with no comma is returned whole, stripped.
std::string FlagDefinition::PrimaryName() const {
  return std::string(support::StripWhitespace(std::string_view(Name).substr(0, Name.find(','))));
}

// Empty spellings, as from "a,,b" or a trailing comma, are dropped.
std::vector<std::string> FlagDefinition::Names() const {
  std::vector<std::string> names;
  std::string_view rest = Name;
  for (;;) {
    const auto comma = rest.find(',');
    const auto spelling = support::StripWhitespace(rest.substr(0, comma));
    if (!spelling.empty()) names.emplace_back(spelling);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

// One-letter spellings take a single dash and longer ones two. For example, "version, v" becomes
// "--version, -v", then a tab and the usage text; a String flag also shows " value".
std::string FlagDefinition::HelpText() const {
  std::string text;
  for (const auto& spelling : Names()) {
    if (!text.empty()) text += ", ";
    text += spelling.size() == 1 ? "-" : "--";
    text += spelling;
  }
  if (Kind == FlagKind::String) text += " value";
  text += '\t';
  text += support::StripWhitespace(Usage);
  return text;
}

Invocation::Invocation(const CommandLineApp& app, const CommandDefinition& command, ParsedArguments parsed)
    : app_(&app), command_(&command), parsed_(std::move(parsed)) {}

const std::string& Invocation::CommandName() const { return command_->Name; }

const std::vector<std::string>& Invocation::Args() const { return parsed_.Positional; }

// A flag that was never given, or that holds any text other than "true", reads as false.
bool Invocation::Bool(std::string_view name) const { return String(name) == "true"; }

std::string Invocation::String(std::string_view name) const {
  // Accepts a full flag name such as "help, h" and looks it up by its first spelling; an absent
  // flag yields an empty string.
  const auto key = support::StripWhitespace(name.substr(0, name.find(',')));
  const auto found = parsed_.Values.find(key);
  return found == parsed_.Values.end() ? std::string() : found->second;
}

support::Writer& CommandLineApp::OutWriter() const { return Out != nullptr ? *Out : support::Stdout(); }

support::Writer& CommandLineApp::ErrWriter() const { return Err != nullptr ? *Err : support::Stderr(); }

// Commands are checked in order, so the first match wins. An empty ShortName is never compared.
const CommandDefinition* CommandLineApp::Find(std::string_view name) const {
  for (const auto& command : Commands) {
    if (command.Name == name || (!command.ShortName.empty() && command.ShortName == name)) return &command;
  }
  return nullptr;
}

support::Status CommandLineApp::ShowCommandHelp(std::string_view name) const {
  const CommandDefinition* command = Find(name);
  if (command == nullptr) return support::Fail(support::Sprintf("No help topic for '%v'", name));
  OutWriter().Write(RenderCommandHelp(*command));
  return {};
}

// The help command is listed by hand, since it is not among Commands.
std::string CommandLineApp::AppHelp() const {
  std::string text = "NAME:\n   " + Name + "\n\nUSAGE:\n   " + Name +
                     " command [command options] [arguments...]\n\nVERSION:\n   " + Version + "\n\nCOMMANDS:\n";
  for (const auto& command : Commands) {
    text += "   " + command.Name + "\t" + command.Description + "\n";
  }
  text += "   help, h\tShows a list of commands or help for one command\n";
  text += "\nGLOBAL OPTIONS:\n";
  for (const auto& flag : kAppFlags) text += "   " + flag.HelpText() + "\n";
  return support::AlignColumns(text);
}

void CommandLineApp::ShowAppHelp() const { OutWriter().Write(AppHelp()); }

Outcome CommandLineApp::Run(std::span<const std::string> args) const {
  // Skips the program name in args[0]; an empty span stays empty.
  const auto afterProgram = args.empty() ? args : args.subspan(1);
  // Stopping at the first plain word leaves the command's own flags for the command's parse below.
  const auto appLevel = ParseArguments(kAppFlags, afterProgram, /*stopAtPositional=*/true);
  if (!appLevel) {
    OutWriter().Write("Incorrect Usage: " + appLevel.error().message + "\n\n");
    ShowAppHelp();
    return Outcome::Of(Outcome::Kind::HelpShown);
  }
  // A switch is on only when the parser stored exactly "true" for it.
  const auto flag = [&](std::string_view name) {
    const auto found = appLevel->Values.find(name);
    return found != appLevel->Values.end() && found->second == "true";
  };
  if (flag("help")) {
    ShowAppHelp();
    return Outcome::Of(Outcome::Kind::HelpShown);
  }
  if (flag("version")) {
    OutWriter().Write(support::Sprintf("%v version %v\n", Name, Version));
    return Outcome::Of(Outcome::Kind::HelpShown);
  }

  const auto& words = appLevel->Positional;
  if (words.empty()) {
    ShowAppHelp();
    return Outcome::Of(Outcome::Kind::HelpShown);
  }
  const CommandDefinition* command = Find(words.front());
  // "help [topic]", and any name that is not a command, look the topic up.
  if (command == nullptr) {
    // For example, "help build" shows build's help, "help" alone shows the app help, and "bogus"
    // writes No help topic for 'bogus' to the error writer.
    std::span<const std::string> topic(words);
    if (words.front() == "help" || words.front() == "h") topic = topic.subspan(1);
    if (topic.empty()) {
      ShowAppHelp();
      return Outcome::Of(Outcome::Kind::HelpShown);
    }
    if (const auto shown = ShowCommandHelp(topic.front()); !shown) {
      ErrWriter().Write(shown.error().message + "\n");
      return Outcome::Of(Outcome::Kind::UnknownHelpTopic);
    }
    return Outcome::Of(Outcome::Kind::HelpShown);
  }

  const std::span<const std::string> commandArgs = std::span<const std::string>(words).subspan(1);
  // The command's words after its name are parsed against its own flag list. A failure prints the
  // command's help and still counts as help shown.
  auto parsed = ParseArguments(command->Flags, commandArgs);
  if (!parsed) {
    OutWriter().Write("Incorrect Usage: " + parsed.error().message + "\n\n");
    OutWriter().Write(RenderCommandHelp(*command));
    return Outcome::Of(Outcome::Kind::HelpShown);
  }
  // When the parse reports a help request, the command's help is printed and the command does not
  // run.
  if (parsed->Help) {
    OutWriter().Write(RenderCommandHelp(*command));
    return Outcome::Of(Outcome::Kind::HelpShown);
  }
  // A command without an Action succeeds doing nothing.
  if (!command->Action) return Outcome::Done();
  Invocation invocation(*this, *command, std::move(*parsed));
  return command->Action(invocation);
}

// Replaces the template for every later RenderCommandHelp call.
void SetCommandHelpTemplate(std::string text) { helpTemplate() = std::move(text); }

const std::string& CommandHelpTemplate() { return helpTemplate(); }

std::string RenderCommandHelp(const CommandDefinition& command) {
  std::vector<std::string> flags;
  flags.reserve(command.Flags.size());
  for (const auto& flag : command.Flags) flags.push_back(flag.HelpText());
  const support::Value dot(support::Value::Map{
      {"Name", command.Name},
      {"ShortName", command.ShortName},
      {"Category", command.Category},
      {"Description", command.Description},
      {"Usage", command.Usage},
      {"UsageText", command.UsageText},
      {"Flags", support::Value::Strings(flags)},
  });
  const auto rendered = support::RenderTemplate(CommandHelpTemplate(), dot);
  // A template error becomes the help text itself instead of failing the caller.
  if (!rendered) return rendered.error().message + "\n";
  return support::AlignColumns(*rendered);
}

}  // namespace plugin::cli

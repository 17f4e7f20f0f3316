// The command-line application: named commands with bool and string flags, positional
// arguments, a built-in --help, and help rendered from a replaceable template.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/cli/outcome.hpp"
#include "support/error.hpp"
#include "support/io.hpp"

namespace plugin::cli {

enum class FlagKind { Bool, String };

// One flag of a command. `Name` may list further spellings after commas ("help, h"); the
// part before the first comma is the name the flag is read under.
struct FlagDefinition {
  std::string Name;
  std::string Usage;
  FlagKind Kind = FlagKind::Bool;

  std::string PrimaryName() const;
  std::vector<std::string> Names() const;
  // The help line cell: "--name" (" value" for a string flag), a tab, the usage trimmed.
  std::string HelpText() const;
};

class Invocation;

struct CommandDefinition {
  std::string Name;
  std::string ShortName;
  std::string Category;
  std::string Description;
  std::string Usage;
  std::string UsageText;
  std::vector<FlagDefinition> Flags;
  std::function<Outcome(Invocation&)> Action;  // empty in the table; bound when the app is built
};

// The arguments of a command after parsing.
struct ParsedArguments {
  std::vector<std::string> Positional;             // in the order written
  std::map<std::string, std::string, std::less<>> Values;  // by primary flag name; bool as "true"/"false"
  bool Help = false;                               // -h / --help was given
};

// Parses a command's arguments: flags with one or two dashes anywhere, "--name value" or
// "--name=value" for a string flag, a bare bool flag or "--name=true|false"; "-h"/"--help"
// unless the command defines its own; "--" ends the flags. With `stopAtPositional` the first
// positional argument ends the flags (it and all after it stay positional). The error text is
// the parser's message, such as "flag provided but not defined: -x".
support::Expected<ParsedArguments> ParseArguments(std::span<const FlagDefinition> flags,
                                                  std::span<const std::string> args,
                                                  bool stopAtPositional = false);

struct CommandLineApp;

// What a command's action receives: its name, positional arguments and flag values.
class Invocation {
 public:
  Invocation(const CommandLineApp& app, const CommandDefinition& command, ParsedArguments parsed);

  const std::string& CommandName() const;
  const std::vector<std::string>& Args() const;
  // A flag's value by name (read under the part before the first comma); false / "" when the
  // flag is absent or not defined.
  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  const CommandLineApp& App() const { return *app_; }

 private:
  const CommandLineApp* app_;
  const CommandDefinition* command_;
  ParsedArguments parsed_;
};

struct CommandLineApp {
  std::string Name;
  std::string Version;
  std::vector<CommandDefinition> Commands;
  support::Writer* Out = nullptr;  // help and usage errors; standard output when null
  support::Writer* Err = nullptr;  // unknown help topics; standard error when null

  // Runs over `args`, whose first element is the program name and second the command name.
  // Returns the command's outcome; without a command: HelpShown for the help, the version and
  // the application's own usage message (an unknown flag: the host expects status 0), and
  // UnknownHelpTopic after writing "No help topic for '<name>'" to Err. Aborts propagate.
  Outcome Run(std::span<const std::string> args) const;

  const CommandDefinition* Find(std::string_view name) const;
  // Writes the help of the named command; an unknown name is an error with the help-topic text.
  support::Status ShowCommandHelp(std::string_view name) const;
  void ShowAppHelp() const;
  std::string AppHelp() const;

  support::Writer& OutWriter() const;
  support::Writer& ErrWriter() const;
};

// The template of one command's help, shared by every application (set once at start-up).
void SetCommandHelpTemplate(std::string text);
const std::string& CommandHelpTemplate();

// The help of a command: the template rendered against the definition, columns aligned.
std::string RenderCommandHelp(const CommandDefinition& command);

}  // namespace plugin::cli

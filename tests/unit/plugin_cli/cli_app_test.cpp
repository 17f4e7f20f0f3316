/*
 * These tests check how command-line words become positional arguments and flag values, how flag
 * help is rendered, and how a command-line app dispatches to commands and writes its help, version
 * and usage errors. `ParseArguments` is called directly with a flag table, and its parsed values
 * or error message are compared to expected ones. The fixture builds an app with two commands
 * whose actions record what they receive, and it captures everything the app writes in two string
 * writers.
 */
#include "plugin/cli/cli_app.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plugin::cli {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Two boolean flags and one string flag, so that value-taking and value-less parsing can both be
// exercised.
const std::vector<FlagDefinition> kFlags{
    {"android", "Android.", FlagKind::Bool},
    {"output", "Where.", FlagKind::String},
    {"url", "URLs.", FlagKind::Bool},
};

// An empty `values` map means no flag was set; `help` stays false unless a case sets it.
struct ParseCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> positional;
  Values values;
  bool help = false;
};

// Boolean flags given without a value are stored as "true", while a string flag takes the next
// word even when it begins with a dash.
TEST(ParseArguments, AcceptsFlagsAnywhereAndKeepsPositionalOrder) {
  const ParseCase cases[] = {
      {"documented form", {"./p.json", "MySDK", "--android", "--output", "out"}, {"./p.json", "MySDK"},
       {{"android", "true"}, {"output", "out"}}},
      {"flag before and between", {"--android", "./p.json", "--output=out", "MySDK"}, {"./p.json", "MySDK"},
       {{"android", "true"}, {"output", "out"}}},
      {"one dash", {"-output", "o", "-android", "x"}, {"x"}, {{"android", "true"}, {"output", "o"}}},
      {"value after = may be empty", {"--output="}, {}, {{"output", ""}}},
      {"value may start with a dash", {"--output", "--android"}, {}, {{"output", "--android"}}},
      {"value keeps later = signs", {"--output=a=b"}, {}, {{"output", "a=b"}}},
      {"bool with explicit value", {"--android=false", "--url=true"}, {}, {{"android", "false"}, {"url", "true"}}},
      {"bool with the other spellings", {"--android=0", "--url=T"}, {}, {{"android", "false"}, {"url", "true"}}},
      {"last one wins", {"--output", "a", "--output", "b"}, {}, {{"output", "b"}}},
      {"double dash ends the flags", {"x", "--", "--android", "-y"}, {"x", "--android", "-y"}, {}},
      {"lone dash and empty are positional", {"-", ""}, {"-", ""}, {}},
      {"help, short", {"a", "-h"}, {"a"}, {}, true},
      {"help, long", {"--help", "a"}, {"a"}, {}, true},
      {"help switched off", {"--help=false"}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = ParseArguments(kFlags, c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->Positional, c.positional);
    EXPECT_EQ(parsed->Values, c.values);
    EXPECT_EQ(parsed->Help, c.help);
  }
}

// Messages always name the flag with a single dash, however many dashes were typed, as in "--ios"
// becoming "-ios".
TEST(ParseArguments, ReportsTheParsersMessage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"a", "--ios"}, "flag provided but not defined: -ios"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"a", "--output"}, "flag needs an argument: -output"},
      {{"-output"}, "flag needs an argument: -output"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--android=maybe"}, "invalid boolean value \"maybe\" for -android: parse error"},
      // The first error wins, even after a help request.
      {{"--help", "-x"}, "flag provided but not defined: -x"},
  };
  for (const auto& [args, message] : cases) {
    const auto parsed = ParseArguments(kFlags, args);
    ASSERT_FALSE(parsed.has_value()) << args.front();
    EXPECT_EQ(parsed.error().message, message);
  }
}

// Once the first positional is reached, every later word is positional, so the undefined "--x"
// raises no error. A flag typed by its alias "v" is stored under its first name, "version".
TEST(ParseArguments, StopsAtTheFirstPositionalWhenAsked) {
  const FlagDefinition appFlags[] = {{"version, v", "", FlagKind::Bool}};
  const std::vector<std::string> args{"-v", "generate", "--x", "y"};
  const auto parsed = ParseArguments(appFlags, args, /*stopAtPositional=*/true);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Values, (Values{{"version", "true"}}));
  EXPECT_EQ(parsed->Positional, (std::vector<std::string>{"generate", "--x", "y"}));
}

// Help text puts "--" before the name, adds " value" for string flags and shows aliases with one
// dash. It trims the usage at both ends but keeps its inner line breaks and tabs.
TEST(FlagDefinition, HelpTextNamesTheFlagAndTrimsItsUsage) {
  EXPECT_EQ((FlagDefinition{"unzip", "\n Unzips\n\tit. \n", FlagKind::Bool}).HelpText(), "--unzip\tUnzips\n\tit.");
  EXPECT_EQ((FlagDefinition{"output", "Dir.", FlagKind::String}).HelpText(), "--output value\tDir.");
  EXPECT_EQ((FlagDefinition{"help, h", "show help", FlagKind::Bool}).HelpText(), "--help, -h\tshow help");
  EXPECT_EQ((FlagDefinition{"help, h", "", FlagKind::Bool}).PrimaryName(), "help");
}

// An application with two commands whose actions record what they were given.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    app.Name = "nimbra demo";
    app.Version = "1.2.3";
    app.Out = &out;
    app.Err = &err;
    CommandDefinition greet;
    greet.Name = "greet";
    greet.Description = "Says hello";
    greet.Usage = "app greet [NAME]";
    greet.Flags = {{"loud", " Louder. ", FlagKind::Bool}, {"name", "Who to greet", FlagKind::String}};
    // The action returns a failure so that the test can see the app pass its action's outcome
    // through.
    greet.Action = [this](Invocation& invocation) {
      ran = invocation.CommandName();
      args = invocation.Args();
      loud = invocation.Bool("loud");
      name = invocation.String("name");
      // Reading a flag the command never defined gives an empty string.
      undefined = invocation.String("nope");
      return Outcome::Failure(support::Error("greeted"));
    };
    CommandDefinition wave;
    wave.Name = "wave";
    wave.Description = "Waves\n\t at you";
    wave.Action = [this](Invocation& invocation) {
      ran = invocation.CommandName();
      return Outcome::Done();
    };
    app.Commands = {greet, wave};
  }

  // The program name is put first, as in argv; only the kind of outcome is returned.
  Outcome::Kind Run(std::vector<std::string> words) {
    words.insert(words.begin(), "Orvane-sdk-gen");
    return app.Run(words).kind;
  }

  support::StringWriter out;
  support::StringWriter err;
  CommandLineApp app;
  // `ran` stays empty unless some action actually ran.
  std::optional<std::string> ran;
  std::vector<std::string> args;
  bool loud = false;
  std::string name;
  // The value "unset" lets the test tell that the action really stored an empty string.
  std::string undefined = "unset";
};

// Options are aligned to the widest form, "--name value", and the usage " Louder. " appears
// trimmed.
const char* const kGreetHelp =
    "NAME:\n   greet - Says hello\n\n\nUSAGE:\n   app greet [NAME]\n\n\n\nOPTIONS:\n"
    "   --loud        Louder.\n"
    "   --name value  Who to greet\n"
    "   \n";

// Flags mixed among positionals leave "a" and "b" in their original order.
TEST_F(AppTest, RunsTheActionWithArgumentsAndFlags) {
  // The action's outcome is the application's.
  EXPECT_EQ(Run({"greet", "a", "--loud", "b", "--name=Ann"}), Outcome::Kind::Failed);
  EXPECT_EQ(ran, "greet");
  EXPECT_EQ(args, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(loud);
  EXPECT_EQ(name, "Ann");
  EXPECT_EQ(undefined, "");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// The usage error and then the command's help go to `Out`, not to `Err`, and the action is
// skipped.
TEST_F(AppTest, UnknownFlagShowsIncorrectUsageAndHelpWithoutRunning) {
  EXPECT_EQ(Run({"greet", "a", "-x"}), Outcome::Kind::HelpShown);
  EXPECT_FALSE(ran.has_value());
  EXPECT_EQ(out.str(), std::string("Incorrect Usage: flag provided but not defined: -x\n\n") + kGreetHelp);

  // The writer accumulates across runs, so it is cleared before each new run.
  out = {};
  EXPECT_EQ(Run({"greet", "--name"}), Outcome::Kind::HelpShown);
  EXPECT_FALSE(ran.has_value());
  EXPECT_EQ(out.str(), std::string("Incorrect Usage: flag needs an argument: -name\n\n") + kGreetHelp);
}

TEST_F(AppTest, HelpFlagAndHelpCommandShowTheCommandsHelp) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"greet", "--help"},
                                                 std::vector<std::string>{"greet", "x", "-h"},
                                                 std::vector<std::string>{"help", "greet"}}) {
    out = {};
    EXPECT_EQ(Run(words), Outcome::Kind::HelpShown);
    EXPECT_EQ(out.str(), kGreetHelp) << words.front();
  }
  EXPECT_FALSE(ran.has_value());
}

// An unknown first word is reported on `Err` as a help topic; no command runs.
TEST_F(AppTest, UnknownCommandIsAnUnknownHelpTopic) {
  EXPECT_EQ(Run({"nope", "--android"}), Outcome::Kind::UnknownHelpTopic);
  EXPECT_EQ(err.str(), "No help topic for 'nope'\n");
  EXPECT_EQ(out.str(), "");

  err = {};
  EXPECT_EQ(Run({"help", "SendMetadata"}), Outcome::Kind::UnknownHelpTopic);
  EXPECT_EQ(err.str(), "No help topic for 'SendMetadata'\n");
  EXPECT_FALSE(ran.has_value());
}

// The command list ends with the built-in "help, h" command, and the app's help is the same for no
// words, "help" and "--help".
TEST_F(AppTest, NoCommandHelpAndVersion) {
  const std::string appHelp =
      "NAME:\n   nimbra demo\n\n"
      "USAGE:\n   nimbra demo command [command options] [arguments...]\n\n"
      "VERSION:\n   1.2.3\n\n"
      "COMMANDS:\n"
      "   greet    Says hello\n"
      "   wave     Waves\n"
      "             at you\n"
      "   help, h  Shows a list of commands or help for one command\n\n"
      "GLOBAL OPTIONS:\n"
      "   --help, -h     show help\n"
      "   --version, -v  print the version\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"help"}, std::vector<std::string>{"--help"}}) {
    out = {};
    EXPECT_EQ(Run(words), Outcome::Kind::HelpShown);
    EXPECT_EQ(out.str(), appHelp);
  }
  // Both version spellings print one line to `Out` and are reported as HelpShown.
  for (const char* flag : {"--version", "-v"}) {
    out = {};
    EXPECT_EQ(Run({flag}), Outcome::Kind::HelpShown);
    EXPECT_EQ(out.str(), "nimbra demo version 1.2.3\n");
  }
  EXPECT_FALSE(ran.has_value());
}

}  // namespace
}  // namespace plugin::cli

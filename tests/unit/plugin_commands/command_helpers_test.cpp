/*
 * Checks the helpers that each command runs before its own work. failWithUsage prints FAILED,
 * Incorrect Usage, the messages and the command's help, then ends as a usage error.
 * failIfUserisNotLoggedIn gives the login hint, and beginCommand stops at a lone help.
 * startCommand chains these checks and then builds the service access from the context. The
 * fixture rebuilds the command table and help template whenever the colour choice changes, because
 * those texts are made when the table is built; each test compares whole outputs with
 * RenderCommandHelp of the table's own entry.
 */
#include "plugin/commands/command_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/color_choice.hpp"
#include "unit/plugin_commands/fake_context.hpp"

namespace plugin::commands {
namespace {

using cli::RenderCommandHelp;
using cli::CommandLineApp;
using cli::Invocation;
using cli::Outcome;
using cli::ParsedArguments;
using cli::SetCommandHelpTemplate;

class CommandHelpersTest : public ::testing::Test {
 protected:
  // Both ends switch colour off and rebuild, so a test that turns colour on cannot leave a
  // coloured table for the next one.
  void SetUp() override { useColour(false); }
  void TearDown() override { useColour(false); }

  // The order matters: colours and locale are chosen first because InitCommandTable bakes them
  // into the texts, and the help template is set only after the table that produced it has been
  // rebuilt.
  static void useColour(bool colour) {
    testsupport::UseColors(colour);
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    InitCommandTable();
    SetCommandHelpTemplate(COMMAND_HELP_TEMPLATE);
  }

  // An invocation of the named command of the table with these positional arguments; help and
  // UI output both land in `out`.
  Invocation invocationOf(const std::string& name, std::vector<std::string> args) {
    // Copied on each call, so the table searched is the one most recently rebuilt by useColour.
    app.Commands = CLI_COMMANDS;
    app.Out = &out;
    ParsedArguments parsed;
    parsed.Positional = std::move(args);
    // Find's result is dereferenced unchecked, so the name must be a command in the table.
    return Invocation(app, *app.Find(name), std::move(parsed));
  }

  // out and in are declared before ui, so both are already constructed by the time NewUI receives
  // them.
  support::StringWriter out;
  support::FdReader in{0};
  std::unique_ptr<kit::terminal::UI> ui = kit::terminal::NewUI(in, out);
  CommandLineApp app;
};

TEST_F(CommandHelpersTest, FailWithUsageReportsAndEndsAsAUsageError) {
  struct Case {
    std::vector<std::string> messages;
    std::string lines;
  };
  // The percent signs in the second case check that messages are printed as given and not read as
  // format strings; with no messages, nothing comes between the blank line and the help.
  for (const auto& c : {Case{{}, ""}, Case{{"No platform flag provided", "50% of 100%s"},
                                           "No platform flag provided\n50% of 100%s\n"}}) {
    out = {};
    const Invocation invocation = invocationOf("validate", {"a", "b"});
    EXPECT_EQ(failWithUsage(invocation, *ui, c.messages).kind, Outcome::Kind::UsageError);
    EXPECT_EQ(out.str(), "FAILED\nIncorrect Usage.\n\n" + c.lines + RenderCommandHelp(CLI_COMMANDS[1]));
  }
}

TEST_F(CommandHelpersTest, FailWithUsageColoursFailed) {
  useColour(true);
  const Invocation invocation = invocationOf("list", {"a", "b"});
  EXPECT_EQ(failWithUsage(invocation, *ui).kind, Outcome::Kind::UsageError);
  // rfind from position 0 can match only at the start, so this checks that the output begins with
  // a coloured FAILED and the coloured NAME heading of the help.
  EXPECT_EQ(out.str().rfind("\33[1;31mFAILED\33[0m\nIncorrect Usage.\n\n\33[1;34mNAME:", 0), 0u);
}

TEST_F(CommandHelpersTest, LoginCheck) {
  testsupport::FakeContext context;
  EXPECT_TRUE(failIfUserisNotLoggedIn(context).has_value());

  context.loggedIn = false;
  auto status = failIfUserisNotLoggedIn(context);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Not logged in. Use 'nimbra login' to log in.");

  useColour(true);
  status = failIfUserisNotLoggedIn(context);
  ASSERT_FALSE(status.has_value());
  // The context is still logged out from above; only the command name inside the quotes gets
  // colour.
  EXPECT_EQ(status.error().message, "Not logged in. Use '\33[1;33mnimbra login\33[0m' to log in.");
}

TEST_F(CommandHelpersTest, BeginCommandReturnsTheArgumentsUnlessALoneHelp) {
  // Only the exact spellings help, Help and HELP, standing alone, end the command: mixed case, a
  // trailing space or a second argument leave the arguments untouched.
  const std::vector<std::vector<std::string>> kept = {{}, {"x"}, {"Help", "x"}, {"hElp"}, {"help "}};
  for (const auto& args : kept) {
    const auto begun = beginCommand(invocationOf("generate", args), *ui, "generate");
    ASSERT_TRUE(begun.has_value());
    EXPECT_EQ(*begun, args);
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(CommandHelpersTest, ALoneHelpShowsTheHelpAndEndsTheCommand) {
  for (const char* word : {"help", "Help", "HELP"}) {
    out = {};
    const auto begun = beginCommand(invocationOf("validate", {word}), *ui, "validate");
    ASSERT_FALSE(begun.has_value()) << word;
    EXPECT_EQ(begun.error().kind, Outcome::Kind::HelpShown);
    EXPECT_EQ(out.str(), RenderCommandHelp(CLI_COMMANDS[1]));
  }
}

// The cases fix the order of the steps: a lone help wins even when logged out, the login check
// comes before the argument count, and the command's own check runs only after all three pass.
TEST_F(CommandHelpersTest, StartCommandEndsAtTheFirstStepThatFails) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool loggedIn;
    ArgumentCount count;
    std::optional<Outcome::Kind> ended;  // none: the command goes on
    bool checked;                        // the command's own check ran
  } cases[] = {
      {"a lone help, logged out", {"help"}, false, {.least = 1}, Outcome::Kind::HelpShown, false},
      {"logged out", {}, false, {.least = 1}, Outcome::Kind::Failed, false},
      {"too few", {}, true, {.least = 1}, Outcome::Kind::UsageError, false},
      {"too many", {"a", "b"}, true, {.least = 1, .most = 1}, Outcome::Kind::UsageError, false},
      {"within the count", {"a"}, true, {.most = 1}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FakeContext context;
    context.loggedIn = c.loggedIn;
    context.apiEndpoint = "https://api.example.test";
    context.accessToken = "bearer abc";
    bool checked = false;
    // Returning no Outcome lets the command go on; the callback also receives the positional
    // arguments unchanged.
    const auto started = startCommand(invocationOf("validate", c.args), *ui, context, "validate", c.count,
                                      [&](const std::vector<std::string>& args) -> std::optional<Outcome> {
                                        checked = true;
                                        EXPECT_EQ(args, c.args);
                                        return std::nullopt;
                                      });
    EXPECT_EQ(checked, c.checked);
    if (c.ended) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().kind, *c.ended);
      continue;
    }
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->args, c.args);
    // The context's lowercase bearer token reaches the access value capitalised.
    EXPECT_EQ(started->access.authorization, "Bearer abc");
    EXPECT_EQ(started->access.sdkGenEndpoint, getSDKGenServiceAPIEndpoint("https://api.example.test"));
    EXPECT_EQ(started->access.cloudFoundryEndpoint, getCloudFoundryAPIEndpoint("https://api.example.test"));
  }

  // The command's own check may end it, before anything else is set up.
  testsupport::FakeContext context;
  const auto ended = startCommand(invocationOf("generate", {"./api.json"}), *ui, context, "generate", {.least = 1},
                                  [&](const std::vector<std::string>&) -> std::optional<Outcome> {
                                    return failWithUsage(invocationOf("generate", {}), *ui);
                                  });
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, Outcome::Kind::UsageError);
}

}  // namespace
}  // namespace plugin::commands

#include "plugin/commands/command_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/i18n/i18n.hpp"
#include "unit/plugin_commands/fake_context.hpp"

namespace plugin::commands {
namespace {

class CommandHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { useColour(false); }
  void TearDown() override { useColour(false); }

  static void useColour(bool colour) {
    ::setenv("NIMBRA_COLOR", colour ? "true" : "false", 1);
    kit::terminal::InitColorSupport();
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    InitCommandTable();
    SetCommandHelpTemplate(COMMAND_HELP_TEMPLATE);
  }

  // An invocation of the named command of the table with these positional arguments; help and
  // UI output both land in `out`.
  Invocation invocationOf(const std::string& name, std::vector<std::string> args) {
    app.Commands = CLI_COMMANDS;
    app.Out = &out;
    ParsedArguments parsed;
    parsed.Positional = std::move(args);
    return Invocation(app, *app.Find(name), std::move(parsed));
  }

  support::StringWriter out;
  support::FdReader in{0};
  std::unique_ptr<kit::terminal::UI> ui = kit::terminal::NewUI(in, out);
  CommandLineApp app;
};

TEST_F(CommandHelpersTest, FailWithUsageReportsThenAbortsWithAnEmptyText) {
  struct Case {
    std::vector<std::string> messages;
    std::string lines;
  };
  for (const auto& c : {Case{{}, ""}, Case{{"No platform flag provided", "50% of 100%s"},
                                           "No platform flag provided\n50% of 100%s\n"}}) {
    out = {};
    const Invocation invocation = invocationOf("validate", {"a", "b"});
    try {
      failWithUsage(invocation, *ui, c.messages);
      ADD_FAILURE() << "failWithUsage returned";
    } catch (const kit::plugin::CommandAbort& abort) {
      EXPECT_EQ(abort.text(), "");
    }
    EXPECT_EQ(out.str(), "FAILED\nIncorrect Usage.\n\n" + c.lines + RenderCommandHelp(CLI_COMMANDS[1]));
  }
}

TEST_F(CommandHelpersTest, FailWithUsageColoursFailed) {
  useColour(true);
  const Invocation invocation = invocationOf("list", {"a", "b"});
  EXPECT_THROW(failWithUsage(invocation, *ui), kit::plugin::CommandAbort);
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
  EXPECT_EQ(status.error().message, "Not logged in. Use '\33[1;33mnimbra login\33[0m' to log in.");
}

TEST_F(CommandHelpersTest, BeginCommandReturnsTheArgumentsUnlessALoneHelp) {
  const std::vector<std::vector<std::string>> kept = {{}, {"x"}, {"Help", "x"}, {"hElp"}, {"help "}};
  for (const auto& args : kept) {
    EXPECT_EQ(beginCommand(invocationOf("generate", args), *ui, "generate"), args);
  }
  EXPECT_EQ(out.str(), "");
}

using CommandHelpersDeathTest = CommandHelpersTest;

TEST_F(CommandHelpersDeathTest, BeginCommandEndsWithStatusZeroOnALoneHelp) {
  for (const char* word : {"help", "Help", "HELP"}) {
    EXPECT_EXIT(
        {
          // The help goes to the app's writer: show it on standard error so the test can see it.
          support::FdWriter err(2);
          app.Commands = CLI_COMMANDS;
          app.Out = &err;
          ParsedArguments parsed;
          parsed.Positional = {word};
          beginCommand(Invocation(app, *app.Find("validate"), parsed), *ui, "validate");
        },
        ::testing::ExitedWithCode(0), "validate - Determines if an OpenAPI specification");
  }
}

}  // namespace
}  // namespace plugin::commands

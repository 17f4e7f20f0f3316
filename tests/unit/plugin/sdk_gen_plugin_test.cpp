/*
 * Tests the plugin's entry points: AbortExitStatus parsing, metadata, command bindings, and how
 * Run ends the process. Each Run happens in a gtest death-test child whose standard output is
 * redirected to a file. After EXPECT_EXIT checks the exit status, the parent reads that file back.
 * Fake contexts throw aborts or arbitrary exceptions either at the login check or while the
 * spinner turns. SetUp turns colours off, sets the en_US locale and builds the command table
 * before each test, so printed text is stable.
 */
#include "plugin/sdk_gen_plugin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/commands/command_table.hpp"
#include "kit/trace/trace.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/color_choice.hpp"
#include "support/temp_dir.hpp"
#include "support/spinner_text.hpp"
#include "support/test_files.hpp"
#include "unit/plugin_commands/fake_context.hpp"

namespace plugin {
namespace {

using testsupport::ReadAll;
using testsupport::TestData;

class SdkGenPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseColors(false);
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    commands::InitCommandTable();
  }
  // Where a run in a child writes its standard output.
  testsupport::TempDir dir;
  // Each child truncates and rewrites this file, so each case reads only its own run.
  const std::string stdoutPath = dir / "stdout";
};

// Only an optional sign followed by decimal digits parses, leading zeros included, within the
// int64 range. 9223372036854775807 parses, but one more gives no status, as do blanks, hex,
// exponents and words.
TEST(AbortExitStatus, OnlyADecimalIntegerWithinRangeIsAStatus) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-1", -1},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"7 ", std::nullopt},
      {" 7", std::nullopt},
      {"seven", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-7", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"Configuration error: 3", std::nullopt},
  };
  for (const auto& [text, status] : cases) {
    EXPECT_EQ(AbortExitStatus(text), status) << '"' << text << '"';
  }
}

// The serialised metadata must equal metadata.json byte for byte.
TEST_F(SdkGenPluginTest, MetadataIsTheHandshakeOfTheTestData) {
  SdkGenPlugin sdkGen;
  const auto metadata = sdkGen.GetMetadata();
  EXPECT_EQ(metadata.Name, "Orvane-sdk-gen");
  EXPECT_EQ(metadata.Version.String(), "0.1.21");
  EXPECT_EQ(metadata.MinCliVersion.String(), "0.4.2");
  EXPECT_EQ(kit::plugin::MetadataJSON(metadata), TestData("metadata.json"));
}

// The version arguments 0, 1 and 21 become 0.1.21. Commands follow CLI_COMMANDS in order, each
// with an empty category and short name and a bound action.
TEST_F(SdkGenPluginTest, AppDefinitionBindsEveryCommandWithoutCategory) {
  testsupport::FakeContext context;
  const auto app = GetPluginAppDefinition("Orvane-sdk-gen", context, 0, 1, 21);
  EXPECT_EQ(app.Name, "nimbra Orvane-sdk-gen");
  EXPECT_EQ(app.Version, "0.1.21");
  ASSERT_EQ(app.Commands.size(), commands::CLI_COMMANDS.size());
  for (std::size_t i = 0; i < app.Commands.size(); ++i) {
    const auto& command = app.Commands[i];
    const auto& entry = commands::CLI_COMMANDS[i];
    EXPECT_EQ(command.Name, entry.Name);
    EXPECT_EQ(command.Category, "");
    EXPECT_EQ(command.ShortName, "");
    EXPECT_EQ(command.Description, entry.Description);
    EXPECT_EQ(command.Usage, entry.Usage);
    EXPECT_EQ(command.UsageText, entry.UsageText);
    EXPECT_EQ(command.Flags.size(), entry.Flags.size());
    EXPECT_TRUE(static_cast<bool>(command.Action)) << command.Name;
  }
  // The application's help template is the table's.
  EXPECT_EQ(cli::CommandHelpTemplate(), commands::COMMAND_HELP_TEMPLATE);
}

// Runs the plugin over `args` in a death test's child whose standard output goes to
// `stdoutPath`. Run must end the process itself: should it return, the child ends with 99.
[[noreturn]] void runInChild(testsupport::FakeContext& context, const std::vector<std::string>& args,
                             const std::string& stdoutPath) {
  // O_TRUNC starts each run's file empty. dup2 points descriptor 1 at it before the original
  // descriptor is closed, so the plugin's prints reach the file.
  const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  SdkGenPlugin sdkGen;
  sdkGen.Run(context, args);
  // _Exit ends the child without running atexit handlers or flushing stdio buffers.
  std::_Exit(99);
}

// The context raises `abortText` as a command abort on the login check, the way a corrupt host
// file does.
void runAborting(const std::string& abortText, const std::string& stdoutPath) {
  testsupport::FakeContext context;
  // The lambda copies abortText, so the text outlives this frame.
  context.onIsLoggedIn = [abortText] { throw kit::plugin::CommandAbort(abortText); };
  runInChild(context, {"validate", "petstore.json"}, stdoutPath);
}

// When AbortExitStatus parses the text, it becomes the exit status and nothing is printed. -1
// arrives as 255 because the parent sees only the low 8 bits. Any other text exits with 1 and
// prints the text as given, including blank-padded digits and an overflowing number.
TEST_F(SdkGenPluginTest, AbortTextDecidesTheExitStatus) {
  const struct {
    const char* text;
    int status;
    const char* printed;
  } cases[] = {
      {"7", 7, ""},
      {"+7", 7, ""},
      {"-1", 255, ""},
      {"7 ", 1, "7 "},
      {"seven", 1, "seven"},
      {"", 1, ""},
      {"99999999999999999999", 1, "99999999999999999999"},
      {"Configuration error: invalid character 'x' looking for beginning of value", 1,
       "Configuration error: invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(runAborting(c.text, stdoutPath), ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(ReadAll(stdoutPath), c.printed);
  }
}

void runCommand(const std::vector<std::string>& args, bool loggedIn, const std::string& stdoutPath) {
  testsupport::FakeContext context;
  context.loggedIn = loggedIn;
  runInChild(context, args, stdoutPath);
}

TEST_F(SdkGenPluginTest, ACommandThatEndsEarlyEndsTheProcessThroughRun) {
  // The test takes its expected help text from CLI_COMMANDS[1].
  const std::string validateHelp = cli::RenderCommandHelp(commands::CLI_COMMANDS[1]);
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool loggedIn;
    int status;
    std::string printed;
  } cases[] = {
      {"a lone help", {"validate", "HELP"}, false, 0, validateHelp},
      {"a failure", {"validate", "petstore.json"}, false, 1, "FAILED\nNot logged in. Use 'nimbra login' to log in.\n\n"},
      {"a usage error", {"validate"}, true, 1, "FAILED\nIncorrect Usage.\n\n" + validateHelp},
  };
  // Help in upper case exits 0 with the help text. Not being logged in exits 1 with the FAILED
  // block. A missing argument exits 1 and prints Incorrect Usage followed by the help.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runCommand(c.args, c.loggedIn, stdoutPath), ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(ReadAll(stdoutPath), c.printed);
  }
}

// A trace log that says on standard output when it is closed.
class ClosingLog final : public kit::trace::PrinterCloser {
 public:
  void Print(std::span<const support::Value>) override {}
  void Printf(std::string_view, std::span<const support::Value>) override {}
  void Println(std::span<const support::Value>) override {}
  support::Status Close() override {
    support::Stdout().Write("[trace log closed]");
    return {};
  }
};

// SetLogger runs inside the child, so the parent's logger is untouched. Every case expects the
// close marker after all other output.
TEST_F(SdkGenPluginTest, EveryEndClosesTheTraceLogAfterTheOutput) {
  const std::string help = cli::RenderCommandHelp(commands::CLI_COMMANDS[1]);
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool loggedIn;
    int status;
    std::string printed;
  } cases[] = {
      {"help", {"validate", "help"}, true, 0, help},
      {"a failure", {"validate", "petstore.json"}, false, 1, "FAILED\nNot logged in. Use 'nimbra login' to log in.\n\n"},
      {"a usage error", {"validate"}, true, 1, "FAILED\nIncorrect Usage.\n\n" + help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          kit::trace::SetLogger(std::make_unique<ClosingLog>());
          runCommand(c.args, c.loggedIn, stdoutPath);
        },
        ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(ReadAll(stdoutPath), c.printed + "[trace log closed]");
  }
}

// A context whose API endpoint, first read once validate's spinner turns, raises what
// `raise` raises.
class FailingContext : public testsupport::FakeContext {
 public:
  std::function<void()> raise;
  // The space is returned only if raise returns instead of throwing.
  kit::models::Space CurrentSpace() override {
    raise();
    return space;
  }
};

// Validate of an app, where `raise` throws either before the spinner starts (on the login check)
// or while it turns (on looking up the current space).
void runFailing(const std::function<void()>& raise, bool spinning, const std::string& stdoutPath) {
  // Exactly one hook is set per run, so the exception comes from a single point.
  FailingContext context;
  if (spinning) {
    context.raise = raise;
  } else {
    context.onIsLoggedIn = raise;
  }
  runInChild(context, {"validate", "petstore"}, stdoutPath);
}

// Every thrown type ends in FAILED, one line and status 1. bad_alloc shows out of memory and a
// thrown int shows unknown failure. Newlines and escape bytes in what() appear as \xNN, keeping
// the message on one line. With the spinner turning, only the end of the output is compared.
TEST_F(SdkGenPluginTest, AnUnexpectedExceptionEndsWithFailedOneLineAndStatusOne) {
  const std::string& cleared = testsupport::kSpinnerCleared;
  const struct {
    const char* what;
    std::function<void()> raise;
    const char* line;
  } cases[] = {
      {"memory exhausted", [] { throw std::bad_alloc(); }, "out of memory"},
      {"a library's fault", [] { throw std::length_error("basic_string::_M_create"); }, "basic_string::_M_create"},
      {"a text of several lines", [] { throw std::runtime_error("bad\nthing\x1b[2J"); },
       "bad\\x0athing\\x1b[2J"},
      {"not an exception class", [] { throw 42; }, "unknown failure"},
  };
  for (const auto& c : cases) {
    for (const bool spinning : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (spinning ? ", spinner turning" : ", before the spinner"));
      EXPECT_EXIT(runFailing(c.raise, spinning, stdoutPath), ::testing::ExitedWithCode(1), "");
      const std::string expected = std::string("FAILED\nAn unexpected error occurred: ") + c.line + "\n\n";
      const std::string out = ReadAll(stdoutPath).value_or("");
      if (spinning) {
        // The spinner's line is cleared first: FAILED starts a line of its own.
        EXPECT_TRUE(out.ends_with(cleared + expected)) << out;
      } else {
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// An unknown command exits with 3, and standard error must contain the no-help-topic text. Status
// 99 would mean Run returned.
TEST_F(SdkGenPluginTest, UnknownCommandEndsWithStatusThree) {
  EXPECT_EXIT(
      {
        testsupport::FakeContext context;
        SdkGenPlugin sdkGen;
        sdkGen.Run(context, {"sendmetadata"});
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(3), "No help topic for 'sendmetadata'");
}

}  // namespace
}  // namespace plugin

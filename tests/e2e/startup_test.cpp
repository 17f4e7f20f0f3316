// The executable as the host runs it: the metadata handshake, help, usage errors, dispatch
// and the exit status of every way a run can end before a command talks to a service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/plugin_under_test.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/test_files.hpp"

namespace {

using testsupport::Describe;
using testsupport::ProcessResult;
using testsupport::TempHome;

// Resolved once, for all tests of this file.
const std::string kExe = testsupport::PluginUnderTest();

using testsupport::TestData;

// The handshake is compared byte for byte with a stored file under both colour settings, so colour
// must never touch it.
TEST(Startup, MetadataHandshakeWritesTheExactBytes) {
  TempHome home;
  const std::string expected = TestData("metadata.json");
  // Guards against an empty or missing data file, which would otherwise match an empty output.
  ASSERT_FALSE(expected.empty());
  for (const char* colour : {"false", "true"}) {
    const auto result = home.Run(kExe, {"SendMetadata"}, {{"NIMBRA_COLOR", colour}});
    EXPECT_EQ(result.status, 0) << Describe(result);
    EXPECT_EQ(result.out, expected) << "NIMBRA_COLOR=" << colour;
    EXPECT_EQ(result.err, "");
  }
  // Start-up creates the scratch directory in every run, the handshake included.
  EXPECT_TRUE(home.Exists(".nimbra/tmp"));
}

// A variant's locale and colour pick the stored help text by file suffix. For example, locale
// "pt_BR" with colour off reads "help/validate_pt_BR.txt".
TEST(Startup, HelpOfEachCommandInEachWayOfAsking) {
  struct Variant {
    const char* locale;
    const char* colour;
    const char* suffix;
  };
  for (const Variant variant : {Variant{"", "false", ""}, Variant{"", "true", "_color"},
                                Variant{"pt_BR", "false", "_pt_BR"}}) {
    TempHome home;  // logged out: help never checks the login
    // An empty Locale is written for the default-locale variants.
    home.SetNimbraConfig(std::string(R"({"Locale": ")") + variant.locale + "\"}");
    for (const std::string command : {"generate", "validate", "list"}) {
      const std::string expected = TestData("help/" + command + variant.suffix + ".txt");
      const std::vector<std::vector<std::string>> ways = {
          {command, "--help"}, {command, "-h"}, {"help", command}, {command, "help"}, {command, "HELP"}};
      for (const auto& args : ways) {
        const auto result = home.Run(kExe, args, {{"NIMBRA_COLOR", variant.colour}});
        SCOPED_TRACE(args[0] + " " + args[1] + " " + variant.suffix);
        EXPECT_EQ(result.status, 0) << Describe(result);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
      }
    }
  }
}

// The cases expect the following. With no value, colour output on a terminal and plain text on a
// pipe. With "false" on a terminal, plain text. With "TRUE" on a pipe, plain text.
TEST(Startup, ColourFollowsTheTerminalUnlessTheUserSays) {
  TempHome home;
  struct Case {
    std::optional<std::string> colour;
    bool terminal;
    const char* file;
  };
  for (const auto& c : {Case{std::nullopt, true, "help/list_color.txt"}, Case{std::nullopt, false, "help/list.txt"},
                        Case{"false", true, "help/list.txt"}, Case{"TRUE", false, "help/list.txt"}}) {
    const auto result = home.Run(kExe, {"list", "--help"}, {{"NIMBRA_COLOR", c.colour}}, c.terminal);
    SCOPED_TRACE(std::string(c.file) + (c.terminal ? " on a terminal" : " on a pipe"));
    EXPECT_EQ(result.status, 0) << Describe(result);
    EXPECT_EQ(result.out, TestData(c.file));
  }
}

// Expected statuses: 1 with FAILED for usage errors and login refusals. 0 and no FAILED for
// unknown or incomplete flags. 3 and a message on stderr for unknown commands. 0 for --version.
TEST(Startup, ExitStatusOfEveryEarlyEnd) {
  const std::string generateHelp = TestData("help/generate.txt");
  const std::string validateHelp = TestData("help/validate.txt");
  const std::string listHelp = TestData("help/list.txt");
  // Failures end with a blank line.
  const std::string notLoggedIn = "FAILED\nNot logged in. Use 'nimbra login' to log in.\n\n";
  struct Case {
    const char* what;
    bool loggedIn;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"usage error", true, {"validate"}, 1, "FAILED\nIncorrect Usage.\n\n" + validateHelp, ""},
      {"two locations", true, {"validate", "a", "b"}, 1, "FAILED\nIncorrect Usage.\n\n" + validateHelp, ""},
      {"two spaces", true, {"list", "a", "b"}, 1, "FAILED\nIncorrect Usage.\n\n" + listHelp, ""},
      {"no location", true, {"generate", "--android"}, 1, "FAILED\nIncorrect Usage.\n\n" + generateHelp, ""},
      {"no platform", true, {"generate", "./petstore.json"}, 1,
       "FAILED\nIncorrect Usage.\n\nNo platform flag provided\n" + generateHelp, ""},
      {"help with another argument is no help", true, {"generate", "Help", "x"}, 1,
       "FAILED\nIncorrect Usage.\n\nNo platform flag provided\n" + generateHelp, ""},
      {"unknown flag", true, {"generate", "./petstore.json", "--nope"}, 0,
       "Incorrect Usage: flag provided but not defined: -nope\n\n" + generateHelp, ""},
      {"flag without its value", false, {"generate", "./petstore.json", "--android", "--output"}, 0,
       "Incorrect Usage: flag needs an argument: -output\n\n" + generateHelp, ""},
      {"flag of another command", false, {"validate", "x", "--url"}, 0,
       "Incorrect Usage: flag provided but not defined: -url\n\n" + validateHelp, ""},
      {"unknown command", false, {"nope", "x"}, 3, "", "No help topic for 'nope'\n"},
      {"handshake in lower case", false, {"sendmetadata"}, 3, "", "No help topic for 'sendmetadata'\n"},
      {"handshake with more arguments", false, {"SendMetadata", "x"}, 3, "", "No help topic for 'SendMetadata'\n"},
      {"not logged in", false, {"generate", "./petstore.json", "--android"}, 1, notLoggedIn, ""},
      {"login is checked before the arguments", false, {"validate"}, 1, notLoggedIn, ""},
      {"not logged in, list", false, {"list"}, 1, notLoggedIn, ""},
      {"version", false, {"--version"}, 0, "nimbra Orvane-sdk-gen version 0.1.21\n", ""},
  };
  // Two homes: usage cases run logged in so that the login refusal cannot hide them. A logged-out
  // `validate` with no location shows that the login is checked first.
  TempHome loggedOut;
  TempHome loggedIn;
  loggedIn.LogIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case picks its home by its loggedIn flag.
    const auto result = (c.loggedIn ? loggedIn : loggedOut).Run(kExe, c.args);
    EXPECT_EQ(result.status, c.status) << Describe(result);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(Startup, NoCommandShowsTheApplicationHelp) {
  TempHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"help"}}) {
    const auto result = home.Run(kExe, args);
    EXPECT_EQ(result.status, 0) << Describe(result);
    // rfind(..., 0) == 0 is a starts-with test; each command's help line is then found indented by
    // three spaces.
    EXPECT_EQ(result.out.rfind("NAME:\n   nimbra Orvane-sdk-gen\n", 0), 0u) << result.out;
    for (const char* command : {"\n   generate ", "\n   validate ", "\n   list "}) {
      EXPECT_NE(result.out.find(command), std::string::npos) << command;
    }
    EXPECT_EQ(result.err, "");
  }
}

// Putting a directory where home.CfConfigPath() points makes that configuration unreadable. The
// error then goes to stdout with status 1 and no final line feed.
TEST(Startup, ConfigurationErrorIsPrintedWithoutLineFeed) {
  TempHome home;
  // A Cloud Foundry file that can be neither read nor rewritten.
  std::filesystem::remove(home.CfConfigPath());
  std::filesystem::create_directories(home.CfConfigPath());
  const auto result = home.Run(kExe, {"validate", "./petstore.json"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(result.out.rfind("Configuration error: ", 0), 0u) << result.out;
  // Something must follow the prefix.
  EXPECT_GT(result.out.size(), std::string("Configuration error: ").size());
  EXPECT_NE(result.out.back(), '\n');
  EXPECT_EQ(result.err, "");
}

// A CF_HOME that does not exist ends with status 2, and unlike the unreadable file of the previous
// test, the message goes to stderr.
TEST(Startup, MissingCfHomeEndsWithStatusTwo) {
  TempHome home;
  const std::string missing = home.Path() + "/no-such-folder";
  const auto result = home.Run(kExe, {"list"}, {{"CF_HOME", missing}});
  EXPECT_EQ(result.status, 2) << Describe(result);
  EXPECT_EQ(result.err, "Configuration error: Error locating CF_HOME folder '" + missing + "'\n");
  EXPECT_EQ(result.out, "");

  // The handshake does not open the Cloud Foundry file.
  const auto handshake = home.Run(kExe, {"SendMetadata"}, {{"CF_HOME", missing}});
  EXPECT_EQ(handshake.status, 0) << Describe(handshake);
}

// A configured locale with no catalogue stops every run with status 2, even the handshake and
// help.
TEST(Startup, ConfiguredLocaleWithoutCatalogueStopsStartUp) {
  TempHome home;
  home.SetNimbraConfig(R"({"Locale": "ja_JP"})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"SendMetadata"}, std::vector<std::string>{"list", "--help"}}) {
    const auto result = home.Run(kExe, args);
    EXPECT_EQ(result.status, 2) << Describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Asset plugin/i18n/resources/ja_JP.all.json not found"), std::string::npos)
        << result.err;
  }
}

// The argument is echoed literally: used as a format, "%s%d" would be replaced and "%%" would
// print as a single '%'.
TEST(Startup, OutsideTextIsNeverAFormat) {
  TempHome home;
  const auto result = home.Run(kExe, {"%s%d%%", "x"});
  EXPECT_EQ(result.status, 3) << Describe(result);
  EXPECT_EQ(result.err, "No help topic for '%s%d%%'\n");
}

}  // namespace

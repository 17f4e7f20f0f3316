// The entry: the metadata handshake, the command path, and configuration errors.
#include <filesystem>

#include <gtest/gtest.h>

#include "kit/plugin/plugin.hpp"
#include "support/capture_stdout.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::plugin {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteAll;

// Records whether Run was called, the arguments it received and what the context reported, so each
// test can check how Start dispatched from outside the plugin.
class RecordingPlugin : public Plugin {
 public:
  // Start's handshake output is compared against MetadataJSON of this same value, so changing the
  // metadata here changes both sides of that check.
  PluginMetadata GetMetadata() override {
    PluginMetadata metadata;
    metadata.Name = "Orvane-sdk-gen";
    metadata.Version = {0, 1, 21};
    Command list;
    list.Namespace = "sdk";
    list.Name = "list";
    list.Usage = "<list>";
    metadata.Commands = std::vector<Command>{list};
    return metadata;
  }
  void Run(PluginContext& context, const std::vector<std::string>& args) override {
    ran = true;
    received = args;
    // The context reads can throw CommandAbort, as the corrupt-settings test relies on; catching
    // it here keeps the abort text for the test instead of letting it leave Run.
    try {
      loggedIn = context.IsLoggedIn();  // what a command reads first
      directory = context.PluginDirectory();
    } catch (const CommandAbort& abort) {
      abortText = abort.text();
    }
  }

  bool ran = false;
  std::vector<std::string> received;
  bool loggedIn = false;
  std::string directory, abortText;
};

// Runs Start with its standard output captured; returns what it wrote.
std::string startCapturingStdout(Plugin& plugin, std::vector<std::string> args, int& status) {
  // Points argv at the strings' own buffers, so args must outlive the Start call; the trailing
  // nullptr ends the array the way a C argv is ended.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testsupport::CaptureStdout capture;
  status = Start(plugin, static_cast<int>(args.size()), argv.data());
  return capture.Text();
}

class StartTest : public ::testing::Test {
 protected:
  // HOME is moved into a temporary folder and both NIMBRA_HOME and CF_HOME are unset, so the
  // plugin directory the tests expect, home/home/.nimbra/plugins/<name>, follows from HOME alone.
  StartTest() {
    env.Set("HOME", home / "home");
    env.Unset("NIMBRA_HOME");
    env.Unset("CF_HOME");
  }
  TempDir home;
  TempDir scratch;
  ScopedEnv env;
  RecordingPlugin plugin;
};

TEST_F(StartTest, HandshakeWritesOnlyTheMetadataAndTouchesNoFile) {
  int status = -1;
  const std::string out = startCapturingStdout(plugin, {"orvane-sdk-gen", "SendMetadata"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(plugin.ran);
  EXPECT_EQ(out, MetadataJSON(plugin.GetMetadata()));
  EXPECT_FALSE(std::filesystem::exists(home / "home")) << "the handshake reads and writes no host file";
}

TEST_F(StartTest, EveryOtherArgumentListIsACommandRun) {
  // Only the exact single argument "SendMetadata" starts the handshake; a lower-case spelling, an
  // extra argument, no argument at all or a real command must each run the plugin.
  const std::vector<std::vector<std::string>> cases = {
      {"sendmetadata"}, {"SendMetadata", "extra"}, {}, {"list", "--url", "space one"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
    RecordingPlugin fresh;
    // argv[0] is a program path; the plugin is expected to receive only the arguments after it,
    // unchanged, including the one with a space.
    std::vector<std::string> argv{"/path/to/orvane-sdk-gen"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    const std::string out = startCapturingStdout(fresh, argv, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fresh.ran);
    EXPECT_EQ(fresh.received, args);
    EXPECT_EQ(fresh.abortText, "");
    EXPECT_EQ(fresh.directory, home / "home/.nimbra/plugins/Orvane-sdk-gen");
  }
}

TEST_F(StartTest, ACorruptSettingsFileAbortsTheCommandWithAConfigurationError) {
  // The empty nimbra file must be read and rejected even though the cf file holds a valid token;
  // its JSON parse error becomes the abort text the plugin sees.
  WriteAll(home / "home/.nimbra/config.json", "");
  WriteAll(home / "home/.cf/config.json", R"({"ConfigVersion":3,"AccessToken":"bearer a.b.c"})");
  kit::plugin::Run(plugin, {"list"});
  EXPECT_TRUE(plugin.ran);
  EXPECT_EQ(plugin.abortText, "Configuration error: unexpected end of JSON input");
}

TEST_F(StartTest, AMissingCloudFoundryHomeEndsTheRunBeforeThePluginRuns) {
  // EXPECT_EXIT runs Run in a child process and expects exit code 2 with exactly this one line on
  // standard error.
  env.Set("CF_HOME", scratch / "missing");
  EXPECT_EXIT(kit::plugin::Run(plugin, {"list"}), ::testing::ExitedWithCode(2),
              "^Configuration error: Error locating CF_HOME folder '.*/missing'\n$");
}

}  // namespace
}  // namespace kit::plugin

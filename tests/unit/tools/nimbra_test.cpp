// The minimal host: the Cloud Foundry file it writes at login, the metadata it accepts, the
// registry of plugins and the way it runs them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "nimbra/cf_config.hpp"
#include "nimbra/cli.hpp"
#include "nimbra/files.hpp"
#include "nimbra/plugins.hpp"
#include "nimbra/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace nimbra {
namespace {

using testsupport::TempDir;

// Writes an executable shell script with the given body into dir and returns its path. owner_all
// replaces all permission bits with read, write and execute for the owner only.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(CloudFoundryConfig, HasEveryKeyInTheFormatsOrderAndKeepsSettingsALoginDoesNotDecide) {
  Session session{"http://h/api", "2.190.0", "http://h/uaa", "http://h/uaa", "bearer a.b.c", "r1",
                  "org-guid", "org", "space-guid", "dev", true};
  // The previous file holds settings a login does not set (locale, timeout, trace, plugin
  // repositories), one it does set (the access token), and a key the format lacks.
  const std::string previous = R"({"ConfigVersion":3,"Locale":"fr_FR","AsyncTimeout":7,"Trace":true,
                                   "PluginRepos":[],"AccessToken":"old","Unknown":"dropped"})";
  const auto file = nlohmann::ordered_json::parse(RenderCloudFoundryConfig(session, previous));
  std::vector<std::string> keys;
  // ordered_json keeps keys in rendered order, so this list checks the written order as well as
  // the set of keys.
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "ConfigVersion", "Target", "APIVersion", "AuthorizationEndpoint", "LoggregatorEndPoint",
                      "DopplerEndPoint", "UaaEndpoint", "RoutingAPIEndpoint", "AccessToken", "UAAOAuthClient",
                      "UAAOAuthClientSecret", "SSHOAuthClient", "RefreshToken", "OrganizationFields", "SpaceFields",
                      "SSLDisabled", "AsyncTimeout", "Trace", "ColorEnabled", "Locale", "PluginRepos", "MinCLIVersion",
                      "MinRecommendedCLIVersion"}));
  EXPECT_EQ(file["AccessToken"], "bearer a.b.c");
  EXPECT_EQ(file["Locale"], "fr_FR");
  EXPECT_EQ(file["AsyncTimeout"], 7);
  EXPECT_EQ(file["Trace"], "");  // a value of the wrong type is not kept
  // An empty repository list in the previous file is kept, not replaced by the default.
  EXPECT_EQ(file["PluginRepos"], nlohmann::ordered_json::array());
  EXPECT_EQ(file["OrganizationFields"]["QuotaDefinition"].contains("guid"), false);
  EXPECT_EQ(file["SpaceFields"], (nlohmann::ordered_json{{"GUID", "space-guid"}, {"Name", "dev"}, {"AllowSSH", true}}));

  // Without a usable previous file the community repository is the default.
  const auto fresh = nlohmann::json::parse(RenderCloudFoundryConfig(session, R"({"ConfigVersion":2,"Locale":"x"})"));
  EXPECT_EQ(fresh["Locale"], "");
  EXPECT_EQ(fresh["PluginRepos"][0]["Name"], "CF-Community");
}

TEST(CloudFoundryConfig, IsSavedOwnerOnlyAndReplacedWhole) {
  TempDir dir;
  const std::filesystem::path file = dir / ".cf/config.json";
  // A default Session with only a token suffices, since this test checks modes and replacement
  // rather than contents.
  Session session;
  session.accessToken = "bearer t";
  ASSERT_TRUE(SaveCloudFoundryConfig(file, session).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only permission bits are compared: the file is readable and writable by its owner alone, and
  // its .cf folder is 0700.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  session.accessToken = "bearer u";
  ASSERT_TRUE(SaveCloudFoundryConfig(file, session).has_value());
  EXPECT_EQ(nlohmann::json::parse(*ReadFile(file))["AccessToken"], "bearer u");
  // One entry left in .cf shows that replacing the file left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no leftovers
}

TEST(ParseMetadata, AcceptsAPluginAndRefusesUnusableOnes) {
  const std::string good = R"({"Name":"Orvane-sdk-gen","Version":{"Major":0,"Minor":1,"Build":21},
    "MinCliVersion":{"Major":0,"Minor":4,"Build":2},"Namespaces":[{"Name":"sdk","Description":"d"}],
    "Commands":[{"Namespace":"sdk","Name":"generate","Alias":"","Description":"g","Usage":"u","Flags":null}]})";
  // The second argument becomes the plugin's executable path.
  auto plugin = ParseMetadata(good, "/bin/plugin");
  ASSERT_TRUE(plugin.has_value()) << plugin.error();
  EXPECT_EQ(plugin->version.Text(), "0.1.21");
  // The plugin's minimum host version must not exceed the host's own version.
  EXPECT_LE(plugin->minCliVersion, kHostVersion);
  ASSERT_NE(plugin->Find("sdk", "generate"), nullptr);
  // A command is found only under its own namespace; an empty namespace does not match sdk
  // generate.
  EXPECT_EQ(plugin->Find("", "generate"), nullptr);

  // The two cases without a note give Major as a string and Namespaces as an object instead of an
  // array. ".registry.json" is the name of the registry file in the plugins folder.
  const char* const bad[] = {
      "not json",
      R"({"Name":"","Commands":[{"Name":"x"}]})",          // no name
      R"({"Name":"../x","Commands":[{"Name":"x"}]})",      // not a folder name
      R"({"Name":".registry.json","Commands":[{"Name":"x"}]})",
      R"({"Name":"p","Commands":null})",                   // nothing to run
      R"({"Name":"p","Commands":[{"Namespace":"n"}]})",    // a command without a name
      R"({"Name":"p","Version":{"Major":"1"},"Commands":[{"Name":"x"}]})",
      R"({"Name":"p","Namespaces":{"Name":"n"},"Commands":[{"Name":"x"}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseMetadata(text, "/bin/plugin").has_value()) << text;
}

TEST(Registry, ReplacesAPluginOfTheSameNameAndRefusesTakenCommands) {
  TempDir dir;
  auto registry = Registry::Load(dir / "plugins/.registry.json");
  ASSERT_TRUE(registry.has_value());
  // Builds a plugin with one command in the given namespace and /bin/<name> as its executable. The
  // dereference relies on the metadata parsing.
  auto make = [](const char* name, const char* space, const char* command) {
    return *ParseMetadata(std::string(R"({"Name":")") + name + R"(","Commands":[{"Namespace":")" + space +
                              R"(","Name":")" + command + R"("}]})",
                          std::string("/bin/") + name);
  };
  ASSERT_TRUE(registry->Install(make("a", "sdk", "generate")).has_value());
  // Installing a name already registered replaces that plugin, so a's command generate is gone
  // afterwards.
  ASSERT_TRUE(registry->Install(make("a", "sdk", "validate")).has_value());  // a new version of a
  // b asks for sdk validate, which a now holds, so b is refused.
  EXPECT_FALSE(registry->Install(make("b", "sdk", "validate")).has_value());
  // A namespace-less login is refused even though no installed plugin declares it.
  EXPECT_FALSE(registry->Install(make("c", "", "login")).has_value());
  // The same command name in another namespace does not collide.
  ASSERT_TRUE(registry->Install(make("d", "other", "validate")).has_value());
  ASSERT_TRUE(registry->Save().has_value());

  auto reloaded = Registry::Load(dir / "plugins/.registry.json");
  ASSERT_TRUE(reloaded.has_value());
  // Only a and d remain, with a listed first, and a has only its newer command.
  ASSERT_EQ(reloaded->Plugins().size(), 2u);
  EXPECT_EQ(reloaded->Plugins()[0].executable, "/bin/a");
  EXPECT_NE(reloaded->Plugins()[0].Find("sdk", "validate"), nullptr);
  EXPECT_EQ(reloaded->Plugins()[0].Find("sdk", "generate"), nullptr);
}

// The help pages, run as the user types them, over a registry in a home of their own. The
// descriptions span lines indented by tabs, as the SDK plugin's do.
class HostHelpPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the host at a home of the test's own, so the registry installed below is the one the
    // help pages read.
    env_.Set("NIMBRA_HOME", home_.Path());
    const std::string sdk = R"({"Name":"sdk-plugin","Namespaces":[{"Name":"sdk",
      "Description":"Generates SDKs\n\t\t\t\t from OpenAPI definitions"}],"Commands":[
      {"Namespace":"sdk","Name":"generate","Description":"Generates an SDK from a definition or\n\t an app."},
      {"Namespace":"sdk","Name":"validate","Alias":"v","Description":"Checks a definition"},
      {"Namespace":"sdk","Name":"list","Description":""},
      {"Namespace":"","Name":"hello","Description":"Says\thello"}]})";
    const std::string other =
        R"({"Name":"other-plugin","Commands":[{"Namespace":"other","Name":"x","Description":"X"}]})";
    auto registry = Registry::Load(RegistryFile());
    ASSERT_TRUE(registry.has_value());
    ASSERT_TRUE(registry->Install(*ParseMetadata(sdk, "/bin/sdk-plugin")).has_value());
    ASSERT_TRUE(registry->Install(*ParseMetadata(other, "/bin/other-plugin")).has_value());
    ASSERT_TRUE(registry->Save().has_value());
  }

  struct Result {
    int status;
    std::string out;
    std::string err;
  };
  // Runs the host in this process and captures its exit status and both output streams.
  static Result run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = nimbra::Run(arguments, out, err);
    return {status, out.str(), err.str()};
  }

 private:
  TempDir home_;
  testsupport::ScopedEnv env_;
};

TEST_F(HostHelpPages, HelpAlignsEveryLineOfThePluginsDescriptions) {
  const Result result = run({"help"});
  ASSERT_EQ(result.status, 0);
  // The comparison starts at the plugin section, so the host's own commands above it do not affect
  // it.
  const std::string section = result.out.substr(result.out.find("\nPlugin commands:\n"));
  // Names are padded to the widest one, "sdk generate", plus two spaces. Continuation lines lose
  // their tabs and start at the same column. A tab inside a line becomes a space, an empty
  // description leaves the name alone, and a command with no namespace shows only its name.
  EXPECT_EQ(section,
            "\nPlugin commands:\n"
            "  sdk generate  Generates an SDK from a definition or\n"
            "                an app.\n"
            "  sdk validate  Checks a definition\n"
            "  sdk list\n"
            "  hello         Says hello\n"
            "  other x       X\n");
}

TEST_F(HostHelpPages, ANamespaceAloneOrWithHelpListsItsCommands) {
  // The alias follows its command after a comma and widens the column to "validate, v". The
  // namespace's own description wraps under its first line in the same way.
  const std::string page =
      "nimbra sdk  Generates SDKs\n"
      "            from OpenAPI definitions\n"
      "\n"
      "Usage: nimbra sdk COMMAND [ARGS...]\n"
      "\n"
      "Commands:\n"
      "  generate     Generates an SDK from a definition or\n"
      "               an app.\n"
      "  validate, v  Checks a definition\n"
      "  list\n"
      "\n"
      "See 'nimbra sdk COMMAND --help' for a command's arguments and options.\n";
  // The bare namespace, --help and -h must all print the same page with status 0.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"sdk"}, {"sdk", "--help"}, {"sdk", "-h"}}) {
    const Result result = run(arguments);
    EXPECT_EQ(result.status, 0) << arguments.size();
    EXPECT_EQ(result.out, page) << arguments.size();
  }
  // A namespace without a description of its own.
  EXPECT_EQ(run({"other"}).out,
            "nimbra other\n\nUsage: nimbra other COMMAND [ARGS...]\n\nCommands:\n  x  X\n\n"
            "See 'nimbra other COMMAND --help' for a command's arguments and options.\n");

  // Anything else in a namespace, or a namespace that no plugin has, is no command.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"sdk", "nope"}, {"sdk", "--help", "generate"}, {"nothing"}, {"nothing", "--help"}}) {
    // Each of these fails with status 1 and an error on standard error.
    const Result result = run(arguments);
    EXPECT_EQ(result.status, 1) << arguments[0] << " " << arguments.size();
    EXPECT_NE(result.err.find("is not a registered command"), std::string::npos) << result.err;
  }
}

TEST(RunAndCapture, ReturnsTheOutputOfASuccessfulRunOnly) {
  TempDir dir;
  // The script prints its first argument and all of standard input, joined by |. The result shows
  // both what was passed and that nothing was fed in.
  auto ok = RunAndCapture(script(dir, "ok", "printf '%s|%s' \"$1\" \"$(cat)\"\n"), {"SendMetadata"},
                          std::chrono::seconds(10));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, "SendMetadata|");  // standard input is empty

  // A failed run's partial output is discarded, and the error names the exit status.
  auto failing = RunAndCapture(script(dir, "fail", "echo partial; exit 3\n"), {}, std::chrono::seconds(10));
  ASSERT_FALSE(failing.has_value());
  EXPECT_NE(failing.error().find("exited with status 3"), std::string::npos) << failing.error();

  const auto started = std::chrono::steady_clock::now();
  // exec replaces the shell with sleep, so the process the 300 ms limit ends is the sleeping one.
  // The 10 s bound shows the run did not wait out sleep's 30 s.
  auto hanging = RunAndCapture(script(dir, "hang", "exec sleep 30\n"), {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(hanging.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A path with no executable gives an error value rather than output.
  EXPECT_FALSE(RunAndCapture(dir / "missing", {}, std::chrono::seconds(1)).has_value());

  // Metadata past 1 MiB ends the run, even from a plugin that would go on writing.
  auto flooding = RunAndCapture(script(dir, "flood", "exec cat /dev/zero\n"), {}, std::chrono::seconds(10));
  ASSERT_FALSE(flooding.has_value());
  EXPECT_NE(flooding.error().find("more than 1 MiB"), std::string::npos) << flooding.error();
}

}  // namespace
}  // namespace nimbra

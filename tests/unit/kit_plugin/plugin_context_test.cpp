// The context's answers: from the store, with the environment's overrides.
#include "kit/plugin/plugin_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/base64.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::plugin {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteAll;

// Thrown by the store's error callback, so a test can catch store errors apart from anything else.
struct Abort {
  std::string text;
};

class ContextTest : public ::testing::Test {
 protected:
  // HOME points at the temporary directory, and the variables that could override paths or values
  // are cleared so the caller's environment cannot change the results.
  ContextTest() {
    env.Set("HOME", home.Path());
    env.Unset("NIMBRA_HOME");
    env.Unset("CF_HOME");
    for (const char* name : {"NIMBRA_TRACE", "NIMBRA_COLOR", "NIMBRA_PLUGIN_NAMESPACE"}) env.Unset(name);
  }

  // Each call builds a new store and context from the files as they are at that moment, so a test
  // writes its files first.
  std::unique_ptr<PluginContext> context() {
    auto store = configuration::NewCoreConfigFromPath(home / ".cf/config.json", home / ".nimbra/config.json",
                                                      [](const support::Error& e) { throw Abort{e.message}; });
    return NewPluginContext("Orvane-sdk-gen", store);
  }

  TempDir home;
  ScopedEnv env;
};

// A variable that is set and non-empty wins over the settings file. An empty one counts as unset.
// Trace can be a file path as well as "true".
TEST_F(ContextTest, EnvironmentOverridesTraceAndColor) {
  WriteAll(home / ".nimbra/config.json", R"({"Trace":"file-trace","ColorEnabled":"false"})");
  struct Case {
    std::optional<std::string> trace, color;  // nullopt: unset
    std::string expectedTrace, expectedColor;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "file-trace", "false"},
      {"", "", "file-trace", "false"},
      {"true", "true", "true", "true"},
      {"/tmp/trace.log", std::nullopt, "/tmp/trace.log", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedTrace + "/" + c.expectedColor);
    if (c.trace) env.Set("NIMBRA_TRACE", *c.trace);
    else env.Unset("NIMBRA_TRACE");
    if (c.color) env.Set("NIMBRA_COLOR", *c.color);
    else env.Unset("NIMBRA_COLOR");
    auto ctx = context();
    EXPECT_EQ(ctx->Trace(), c.expectedTrace);
    EXPECT_EQ(ctx->ColorEnabled(), c.expectedColor);
  }
}

// Even when NIMBRA_TRACE decides the answer, the settings file is still read, and an empty file's
// parse error is thrown through the callback. The second call returns the variable's value without
// throwing.
TEST_F(ContextTest, TheFileIsReadEvenWhenTheVariableDecides) {
  WriteAll(home / ".nimbra/config.json", "");
  env.Set("NIMBRA_TRACE", "true");
  auto ctx = context();
  try {
    ctx->Trace();
    FAIL() << "the settings file's error must surface";
  } catch (const Abort& abort) {
    EXPECT_EQ(abort.text, "unexpected end of JSON input");
  }
  EXPECT_EQ(ctx->Trace(), "true");
}

// CommandNamespace does not touch the store, so the broken file goes unnoticed there. The first
// store-backed call throws once; after that, the token from the CF file is still there.
TEST_F(ContextTest, ABrokenSettingsFileSurfacesWhicheverValueIsReadFirst) {
  WriteAll(home / ".nimbra/config.json", "{");
  WriteAll(home / ".cf/config.json", R"({"ConfigVersion":3,"AccessToken":"bearer a.b.c"})");
  auto ctx = context();
  EXPECT_EQ(ctx->CommandNamespace(), "") << "the store is not consulted";
  EXPECT_THROW(ctx->IsLoggedIn(), Abort);
  EXPECT_TRUE(ctx->IsLoggedIn()) << "reported once; the store goes on with what it has";
}

// The settings file's Target and Region are never used for the namespace. The variable is read on
// each call, so setting it after the context was made still takes effect.
TEST_F(ContextTest, NamespaceComesOnlyFromTheEnvironment) {
  WriteAll(home / ".nimbra/config.json", R"({"Target":"sdk","Region":"sdk"})");
  auto ctx = context();
  EXPECT_EQ(ctx->CommandNamespace(), "");
  env.Set("NIMBRA_PLUGIN_NAMESPACE", "sdk");
  EXPECT_EQ(ctx->CommandNamespace(), "sdk");
}

TEST_F(ContextTest, SessionValuesComeFromTheStore) {
  // The access token's middle segment is this base64-encoded JSON, and the user's GUID, name and
  // email are read from it.
  const std::string payload = support::Base64Encode(R"({"user_name":"ann","email":"a@x","user_id":"u-1"})");
  WriteAll(home / ".nimbra/config.json", R"({"Region":"eu-de","Locale":"fr_FR","HTTPTimeout":30})");
  WriteAll(home / ".cf/config.json", R"({"ConfigVersion":3,"Target":"https://api.x","APIVersion":"2.1",
      "AccessToken":"bearer h.)" + payload + R"(.s","UaaEndpoint":"https://uaa.x","SSLDisabled":true,
      "OrganizationFields":{"GUID":"o-1","Name":"org"},"SpaceFields":{"GUID":"s-1","Name":"dev"}})");
  auto ctx = context();
  EXPECT_EQ(ctx->APIEndpoint(), "https://api.x");
  EXPECT_TRUE(ctx->HasAPIEndpoint());
  EXPECT_TRUE(ctx->IsLoggedIn());
  EXPECT_EQ(ctx->UserGUID(), "u-1");
  EXPECT_EQ(ctx->Username(), "ann");
  EXPECT_EQ(ctx->UserEmail(), "a@x");
  EXPECT_EQ(ctx->UaaEndpoint(), "https://uaa.x");
  EXPECT_TRUE(ctx->IsSSLDisabled());
  EXPECT_EQ(ctx->CurrentOrg().fields.Name, "org");
  EXPECT_EQ(ctx->CurrentSpace().fields.GUID, "s-1");
  EXPECT_TRUE(ctx->HasOrganization());
  EXPECT_TRUE(ctx->HasSpace());
  EXPECT_EQ(ctx->Region(), "eu-de");
  EXPECT_EQ(ctx->Locale(), "fr_FR");
  EXPECT_EQ(ctx->HTTPTimeout(), 30);
  EXPECT_EQ(ctx->PluginDirectory(), home / ".nimbra/plugins/Orvane-sdk-gen");
  // The settings object is made with the context; it touches no file until first used.
  EXPECT_NE(ctx->GetPluginConfig(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home / ".nimbra/plugins/Orvane-sdk-gen"));
}

}  // namespace
}  // namespace kit::plugin

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plugin/i18n/i18n.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace plugin::i18n {
namespace {

// A temporary home holding the host's settings file, and a clean locale environment.
struct HostHome : ::testing::Test {
  testsupport::TempHome home;
  testsupport::ScopedEnv env;
  void SetUp() override {
    for (const char* name : {"NIMBRA_HOME", "CF_HOME", "HOME"}) env.Set(name, home.Path());
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) env.Unset(name);
  }
  void WriteSettings(const std::string& json) { home.SetNimbraConfig(json); }
};

TEST_F(HostHome, ConfiguredLocaleWinsOverTheEnvironment) {
  WriteSettings(R"({"locale": "pt_BR"})");  // keys match without regard to case
  env.Set("LANG", "de_DE.UTF-8");
  Initialize();
  EXPECT_EQ(T("USAGE:"), "USO:");
  ASSERT_TRUE(UseLocale("en_US"));
}

TEST_F(HostHome, DetectedLocaleWhenNoneIsConfigured) {
  env.Set("LANG", "pt_BR.UTF-8");
  std::filesystem::remove(home.NimbraConfigPath());
  Initialize();  // creates the default settings file on the way
  EXPECT_EQ(T("OPTIONS:"), "OP\xC3\x87\xC3\x95" "ES:");
  ASSERT_TRUE(UseLocale("en_US"));
}

TEST_F(HostHome, UnreadableSettingsFallBackToDetection) {
  WriteSettings("{not json");
  env.Set("LC_MESSAGES", "pt_BR");
  Initialize();
  EXPECT_EQ(T("NAME:"), "NOME:");
  ASSERT_TRUE(UseLocale("en_US"));
}

TEST_F(HostHome, LocaleWithoutCatalogueEndsWithStatusTwo) {
  for (const char* locale : {"ja_JP", "en-US", "en_us"}) {
    WriteSettings(std::string(R"({"Locale": ")") + locale + "\"}");
    EXPECT_EXIT(Initialize(), ::testing::ExitedWithCode(2),
                std::string("^Asset plugin/i18n/resources/") + locale + "\\.all\\.json not found\n$")
        << locale;
  }
}

TEST_F(HostHome, LocaleWithControlCharactersIsNamedEscaped) {
  // A settings file whose locale would change the terminal's title and colours: the message and
  // the status stay, the escapes are shown as text.
  WriteSettings(R"({"Locale": "\u001b]0;owned\u0007\u001b[31mja_JP"})");
  EXPECT_EXIT(Initialize(), ::testing::ExitedWithCode(2),
              R"(^Asset plugin/i18n/resources/\\x1b]0;owned\\x07\\x1b\[31mja_JP\.all\.json not found
$)");
}

}  // namespace
}  // namespace plugin::i18n

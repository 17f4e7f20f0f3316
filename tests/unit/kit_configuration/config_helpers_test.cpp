// Where the host's files are, from the environment.
#include "kit/configuration/config_helpers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/configuration/core_config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::configuration {
namespace {

using testsupport::Mode;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(ConfigHelpers, NimbraHomeHoldsTheDotFolderAndHomeIsTheFallback) {
  TempDir dir;
  ScopedEnv env;
  // The trailing slash shows that the fallback paths below still come out with a single '/'.
  env.Set("HOME", "/home/someone/");
  env.Set("NIMBRA_HOME", dir.Path());
  // Each path is NIMBRA_HOME followed by ".nimbra" and the rest.
  EXPECT_EQ(ConfigDir(), dir / ".nimbra");
  EXPECT_EQ(ConfigFilePath(), dir / ".nimbra/config.json");
  EXPECT_EQ(PluginRepoDir(), dir / ".nimbra/plugins");
  EXPECT_EQ(PluginDir("Orvane-sdk-gen"), dir / ".nimbra/plugins/Orvane-sdk-gen");

  env.Set("NIMBRA_HOME", "");
  EXPECT_EQ(ConfigFilePath(), "/home/someone/.nimbra/config.json") << "an empty NIMBRA_HOME counts as unset";
  env.Unset("NIMBRA_HOME");
  EXPECT_EQ(PluginDir("p"), "/home/someone/.nimbra/plugins/p");
}

// With HOME unset or empty, UserHomeDir must give the passwd entry's folder for the real user id.
TEST(ConfigHelpers, HomeFallsBackToThePasswdEntry) {
  ScopedEnv env;
  env.Unset("HOME");
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(UserHomeDir(), entry->pw_dir);
  env.Set("HOME", "");
  EXPECT_EQ(UserHomeDir(), entry->pw_dir);
}

TEST(ConfigHelpers, ScratchDirectoryIsCreatedWithItsParents) {
  TempDir dir;
  ScopedEnv env;
  env.Set("NIMBRA_HOME", dir / "not/yet");
  // NIMBRA_HOME itself does not exist yet, so every folder on the way has to be created.
  InitNimbraTmpDir();
  EXPECT_EQ(NimbraTmpDir(), dir / "not/yet/.nimbra/tmp");
  EXPECT_TRUE(std::filesystem::is_directory(NimbraTmpDir()));
  EXPECT_EQ(Mode(NimbraTmpDir()), 0755u);

  env.Set("NIMBRA_HOME", dir / "file");
  // A regular file stands where a folder is needed, so creation must fail. The test passes only if
  // the call returns without throwing.
  testsupport::WriteAll(dir / "file", "x");
  InitNimbraTmpDir();  // cannot be created: ignored
}

TEST(ConfigHelpers, CloudFoundryHome) {
  TempDir dir;
  ScopedEnv env;
  env.Set("HOME", dir / "home");
  // With CF_HOME unset, the Cloud Foundry file lies below HOME; when set, CF_HOME replaces HOME
  // for this file only.
  env.Unset("CF_HOME");
  EXPECT_EQ(CFConfigFilePath().value(), dir / "home/.cf/config.json");
  env.Set("CF_HOME", dir.Path());
  EXPECT_EQ(CFConfigFilePath().value(), dir / ".cf/config.json");

  // A CF_HOME that names no folder gives an error instead of a path below it.
  env.Set("CF_HOME", dir / "missing");
  const auto lookup = CFConfigFilePath();
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().message, "Error locating CF_HOME folder '" + (dir / "missing") + "'");
}

TEST(ConfigHelpers, MissingCloudFoundryHomeIsReportedAtOnceAndTheStoreStillAnswersSettings) {
  TempDir dir;
  ScopedEnv env;
  env.Set("NIMBRA_HOME", dir.Path());
  env.Set("CF_HOME", dir / "missing");
  std::vector<std::string> errors;
  // The error arrives while the store is being built, before any getter runs. The count after
  // Locale shows it is not reported again.
  auto store = NewCoreConfig([&](const support::Error& e) { errors.push_back(e.message); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error locating CF_HOME folder '" + (dir / "missing") + "'");
  EXPECT_EQ(store->Locale(), "");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / ".nimbra/config.json"));
}

}  // namespace
}  // namespace kit::configuration

// Temporaries beside a target: the lock that tells a live run's from one a killed run left, and the
// sweep that removes only the latter, only under the exact names a run makes.
#include "support/temporaries.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using support::UniqueFd;
using testsupport::TempDir;

std::set<std::string> names(const std::string& path) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(path)) found.insert(entry.path().filename().string());
  return found;
}

TEST(Temporaries, OnlyStaleItemsUnderATemporarysExactNameAreRemoved) {
  TempDir dir;
  const std::string stem = ".petstore.zip.tmp-";
  const std::string name = support::TemporaryName(stem);
  ASSERT_EQ(name.size(), stem.size() + support::kTemporarySuffixLength);
  EXPECT_TRUE(name.starts_with(stem));
  EXPECT_EQ(name.substr(stem.size()).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);

  // Held as a run holds them, each through its own open file.
  dir.WriteFile(name, "live");
  dir.WriteFile(stem + "livefolder/a/b.txt", "live");
  const UniqueFd liveFile(::open((dir / name).c_str(), O_RDWR | O_CLOEXEC));
  const UniqueFd liveFolder(::open((dir / (stem + "livefolder")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(support::HoldTemporary(liveFile.Get()));
  ASSERT_TRUE(support::HoldTemporary(liveFolder.Get()));
  // Left by runs that are gone.
  dir.WriteFile(stem + "stalefile0", "stale");
  dir.WriteFile(stem + "stalefoldr/deep/er/c.txt", "stale");
  // Not a temporary of this stem: another SDK's, a name of the wrong shape, a link.
  dir.WriteFile(".petstorex.zip.tmp-stalefile0", "other");
  dir.WriteFile(stem + "stalefile0.kept", "user");
  dir.WriteFile(stem + "STALEFILE0", "user");
  dir.WriteFile(stem + "short", "user");
  fs::create_symlink(dir / (stem + "stalefoldr"), dir / (stem + "linkedfold"));

  const UniqueFd directory(::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  support::RemoveStaleTemporaries(directory.Get(), stem);
  EXPECT_EQ(names(dir.Path()), (std::set<std::string>{name, stem + "livefolder", ".petstorex.zip.tmp-stalefile0",
                                                      stem + "stalefile0.kept", stem + "STALEFILE0", stem + "short",
                                                      stem + "linkedfold"}));
  EXPECT_EQ(dir.ReadFile(stem + "livefolder/a/b.txt"), "live");
}

TEST(Temporaries, ACreatorThatLosesTheRaceToASweepTakesAnotherName) {
  TempDir dir;
  // The sweep holds the lock: the item is being removed.
  dir.WriteFile("item", "");
  const UniqueFd sweep(::open((dir / "item").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(sweep.Get(), LOCK_EX | LOCK_NB), 0);
  const UniqueFd creator(::open((dir / "item").c_str(), O_RDWR | O_CLOEXEC));
  const auto held = support::HoldTemporary(creator.Get());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, EWOULDBLOCK);

  // The sweep has removed it and let go.
  ASSERT_EQ(::unlink((dir / "item").c_str()), 0);
  ::flock(sweep.Get(), LOCK_UN);
  const auto removed = support::HoldTemporary(creator.Get());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, ENOENT);
}

}  // namespace

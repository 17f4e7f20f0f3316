// Removing a tree without leaving its file system: everything below goes and no link is
// followed, however deep; a mount inside stays with the folders that lead to it and is named.
#include "support/remove_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "unit/support/mounts_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::MountsInside;
using testsupport::OpenDirectory;
using testsupport::TempDir;

// The tree holds files, an empty folder, a link to a folder outside it and a link to a file.
// Removal must take the links themselves and leave "outside/keep.txt" intact.
TEST(RemoveTreeAt, RemovesEverythingBelowAndFollowsNoLink) {
  TempDir dir;
  dir.WriteFile("outside/keep.txt", "keep");
  dir.WriteFile("tree/a.txt", "a");
  dir.WriteFile("tree/sub/b.txt", "b");
  fs::create_directories(dir.Path() + "/tree/sub/empty");
  fs::create_directory_symlink(dir.Path() + "/outside", dir.Path() + "/tree/sub/link");
  fs::create_symlink(dir.Path() + "/outside/keep.txt", dir.Path() + "/tree/file-link");
  // Deeper than PATH_MAX allows a path to name: the walk goes one folder at a time.
  std::string deep = dir.Path() + "/tree/sub";
  {
    // Each level is created and opened relative to the one before, and reassigning at closes the
    // previous descriptor. 40 names of 200 characters plus separators make a path of over 8000
    // bytes.
    support::UniqueFd at = OpenDirectory(deep);
    const std::string name(200, 'd');
    for (int level = 0; level < 40; ++level) {
      ASSERT_EQ(::mkdirat(at.Get(), name.c_str(), 0755), 0);
      at = support::UniqueFd(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at.Valid());
    }
    const int file = ::openat(at.Get(), "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  dir.WriteFile("single.txt", "x");
  fs::create_symlink(dir.Path() + "/outside", dir.Path() + "/dir-link");

  const support::UniqueFd root = OpenDirectory(dir.Path());
  // "dir-link" goes as a link, not as its target, and "missing" counts as a success.
  for (const char* name : {"tree", "single.txt", "dir-link", "missing"}) {
    const auto removed = support::RemoveTreeAt(root.Get(), name);
    EXPECT_TRUE(removed) << name << ": " << removed.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() + "/" + name))) << name;
  }
  EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "keep");
  // Only "outside" may remain in the temporary folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);  // "outside"
}

TEST(RemoveTreeAt, NeverEntersAnotherFileSystemAndNamesWhatStays) {
  TempDir dir;
  MountsInside mounts(dir, "tree");
  if (!mounts.Mounted()) GTEST_SKIP() << "this process may not mount";
  const support::UniqueFd root = OpenDirectory(dir.Path());

  const auto removed = support::RemoveTreeAt(root.Get(), "tree");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, EXDEV);
  const std::string& message = removed.error().message;
  // Which mount is named first depends on the order the walk meets them, so any of the three is
  // accepted, each followed by "and 2 more".
  const bool namesAMount = message.starts_with("remove " + dir.Path() + "/tree/cache and 2 more: ") ||
                           message.starts_with("remove " + dir.Path() + "/tree/deep/er/tmp and 2 more: ") ||
                           message.starts_with("remove " + dir.Path() + "/tree/notes.txt and 2 more: ");
  EXPECT_TRUE(namesAMount) << message;
  EXPECT_TRUE(message.ends_with(": another file system is mounted there (left in place)")) << message;
  mounts.ExpectOnlyTheMountsLeft(dir / "tree");
}

TEST(RemoveTreeAt, StaysOnTheFileSystemItIsGiven) {
  // Without mounting: the file system to stay on is given, and another one is never entered.
  TempDir dir;
  dir.WriteFile("tree/sub/b.txt", "b");
  const support::UniqueFd root = OpenDirectory(dir.Path());
  const auto here = support::FileSystemOf(root.Get());
  ASSERT_TRUE(here);

  // Changing only the device is enough for the top folder itself to be refused, named without "and
  // N more", and left untouched.
  support::FileSystemId elsewhere = *here;
  elsewhere.device += 1;
  const auto refused = support::RemoveTreeAt(root.Get(), "tree", elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EXDEV);
  EXPECT_EQ(refused.error().message,
            "remove " + dir.Path() + "/tree: another file system is mounted there (left in place)");
  EXPECT_EQ(dir.ReadFile("tree/sub/b.txt"), "b");

  // Only the mount field differs here, so this refusal shows the mount is compared as well as the
  // device.
  if (here->mount != 0) {  // a bind mount differs from its source by the mount alone
    support::FileSystemId otherMount = *here;
    otherMount.mount += 1;
    EXPECT_FALSE(support::RemoveTreeAt(root.Get(), "tree", otherMount));
    EXPECT_EQ(dir.ReadFile("tree/sub/b.txt"), "b");
  }

  // With the file system's own id, the same tree is removed completely.
  EXPECT_TRUE(support::RemoveTreeAt(root.Get(), "tree", *here));
  EXPECT_FALSE(dir.Exists("tree"));
}

}  // namespace

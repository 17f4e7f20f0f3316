// What the tests of a removal share, whether a call or an interrupt runs it: a folder opened as
// the directory to remove in, and a tree with other file systems mounted inside it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/scoped_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace testsupport {

inline support::UniqueFd OpenDirectory(const std::string& path) {
  return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A folder to remove, `tree`, with three other file systems mounted inside it: a folder of the
// same device bound onto <tree>/cache (another mount, the same device), a tmpfs deep below, and a
// file bound onto <tree>/notes.txt. The mounts' own files must survive the removal.
class MountsInside {
 public:
  MountsInside(const TempDir& dir, const std::string& tree) : dir_(dir) {
    dir.WriteFile("shared/keep.txt", "shared");
    dir.WriteFile("shared-note.txt", "note");
    dir.WriteFile(tree + "/a.txt", "a");
    dir.WriteFile(tree + "/notes.txt", "");
    dir.WriteFile(tree + "/sub/b.txt", "b");
    std::filesystem::create_directories(dir / (tree + "/cache"));
    std::filesystem::create_directories(dir / (tree + "/deep/er/tmp"));
    cache_ = ScopedMount::Bind(dir / "shared", dir / (tree + "/cache"));
    tmpfs_ = ScopedMount::Tmpfs(dir / (tree + "/deep/er/tmp"));
    note_ = ScopedMount::Bind(dir / "shared-note.txt", dir / (tree + "/notes.txt"));
    if (tmpfs_) dir.WriteFile(tree + "/deep/er/tmp/on-tmpfs.txt", "tmpfs");
  }
  bool Mounted() const { return cache_ && tmpfs_ && note_; }

  // What is left of `tree`: the mounts with their files, and the folders that lead to them.
  void ExpectOnlyTheMountsLeft(const std::string& tree) const {
    namespace fs = std::filesystem;
    std::set<std::string> left;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
      left.insert(fs::relative(it->path(), tree).string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"cache", "cache/keep.txt", "deep", "deep/er", "deep/er/tmp",
                                           "deep/er/tmp/on-tmpfs.txt", "notes.txt"}));
    EXPECT_EQ(dir_.ReadFile("shared/keep.txt"), "shared");
    EXPECT_EQ(dir_.ReadFile("shared-note.txt"), "note");
  }

 private:
  const TempDir& dir_;
  std::optional<ScopedMount> cache_;
  std::optional<ScopedMount> tmpfs_;
  std::optional<ScopedMount> note_;
};

}  // namespace testsupport

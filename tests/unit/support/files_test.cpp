#include "support/files.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/support-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(TempDir, ReadFileErrorsInPlatformWords) {
  auto missing = support::ReadFile(Path("nope.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + Path("nope.json") + ": no such file or directory");
  EXPECT_EQ(missing.error().code, ENOENT);

  auto directory = support::ReadFile(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir_ + ": is a directory");
  EXPECT_EQ(directory.error().code, EISDIR);
}

TEST_F(TempDir, NewFileGetsModeAndExistingKeepsIt) {
  const mode_t old = ::umask(022);
  const std::string path = Path("config.json");
  ASSERT_TRUE(support::WriteFileAtomic(path, "{}", 0666));
  EXPECT_EQ(ModeOf(path), 0644u);  // umask applies
  EXPECT_EQ(support::ReadFile(path).value(), "{}");

  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(support::WriteFileAtomic(path, std::string(100000, 'x'), 0666));
  EXPECT_EQ(ModeOf(path), 0604u);
  EXPECT_EQ(support::ReadFile(path).value(), std::string(100000, 'x'));

  ASSERT_TRUE(support::WriteFileAtomic(path, "", 0666));
  EXPECT_EQ(support::ReadFile(path).value(), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
  ::umask(old);
}

TEST_F(TempDir, SymbolicLinksAreWrittenThrough) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_TRUE(support::WriteFileAtomic(Path("real/target"), "old", 0600));
  ASSERT_EQ(::symlink("real/target", Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", Path("link2").c_str()), 0);

  ASSERT_TRUE(support::WriteFileAtomic(Path("link2"), "new", 0600));
  struct stat st {};
  ASSERT_EQ(::lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(Path("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(support::ReadFile(Path("real/target")).value(), "new");

  // a dangling link creates its target
  ASSERT_EQ(::symlink(Path("real/created").c_str(), Path("dangling").c_str()), 0);
  ASSERT_TRUE(support::WriteFileAtomic(Path("dangling"), "made", 0600));
  EXPECT_EQ(support::ReadFile(Path("real/created")).value(), "made");
  ASSERT_EQ(::lstat(Path("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TempDir, FailedSaveKeepsOldContentAndLeavesNoTemporaryFile) {
  const std::string path = Path("config.json");
  ASSERT_TRUE(support::WriteFileAtomic(path, "precious", 0600));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto status = support::WriteFileAtomic(path, std::string(1 << 20, 'y'), 0600);
    const bool expected =
        !status && status.error().message == "write " + path + ": file too large" && status.error().code == EFBIG;
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should fail with the write error";
  EXPECT_EQ(support::ReadFile(path).value(), "precious");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

TEST_F(TempDir, SaveIntoMissingDirectoryOrOverDirectoryFails) {
  auto missing = support::WriteFileAtomic(Path("none/config.json"), "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto directory = support::WriteFileAtomic(dir_, "x", 0600);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "open " + dir_ + ": is a directory");
}

TEST_F(TempDir, MakeDirectories) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(support::MakeDirectories(Path("a/b/c"), 0777));
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0755u);
  EXPECT_TRUE(support::MakeDirectories(Path("a/b"), 0700));  // existing: fine
  ASSERT_TRUE(support::WriteFileAtomic(Path("a/file"), "x", 0600));
  auto clash = support::MakeDirectories(Path("a/file/d"), 0700);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "mkdir " + Path("a/file") + ": not a directory");
  auto itself = support::MakeDirectories(Path("a/file"), 0700);
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error().code, ENOTDIR);
  ::umask(old);
}

TEST(Paths, CleanAndJoin) {
  const struct {
    const char* in;
    const char* want;
  } clean[] = {
      {"", "."},           {".", "."},        {"/", "/"},          {"a/../b", "b"},     {"/../a", "/a"},
      {"../a", "../a"},    {"../../a/..", "../.."}, {"a//b/./c/", "a/b/c"}, {"a/b/../..", "."},
      {"//x//", "/x"},     {"a\\b/..", "."},  {"a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : clean) EXPECT_EQ(support::CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(support::JoinPath("out/", "api.zip"), "out/api.zip");
  EXPECT_EQ(support::JoinPath("/home/u", "../v/.nimbra"), "/home/v/.nimbra");
  EXPECT_EQ(support::JoinPath("", "x/"), "x");
  EXPECT_EQ(support::JoinPath(".", "x"), "x");
  EXPECT_EQ(support::JoinPath("a", "/b"), "a/b");
}

}  // namespace

/*
 * Tests the file helpers in support against a real folder on disk: whole-file reads, the
 * regular-file-only read, atomic saves, ReplaceFile, MakeDirectories and the lexical path
 * functions. The FilesOnDisk fixture gives each test its own temporary folder, plus helpers to
 * build paths in it, read permission bits and list its entries. Where a case needs permissions to
 * apply as they do for a user, RunUnprivileged forks a child that drops root to nobody. One test
 * forks a child to set a file-size limit. Expected errors take the form "<operation> <path>:
 * <lowercase reason>", together with the matching errno code.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// Owners that no account on the machine uses.
constexpr uid_t kOtherUid = 12345;
constexpr gid_t kOtherGid = 23456;
// The unprivileged account the refused-folder cases run as when the tests run as root.
constexpr uid_t kNobody = 65534;

// On failure this records a non-fatal expectation and returns a zeroed stat, so the caller keeps
// running and compares zeros.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs `body` in a child process without root's privileges (as nobody when the tests run as
// root, as the same user otherwise) and gives its exit status: permissions then apply as they
// do for a user. 100 means the privileges could not be dropped.
int RunUnprivileged(const std::function<int()>& body) {
  // The child runs `body` on its own copy of the test's memory, so lambdas that capture by
  // reference still see the parent's values as they were at the fork.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The groups are dropped first, then the gid, then the uid: once the uid is no longer root,
    // the process can no longer change its groups or gid.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  // This gives -1 when the wait fails or the child ends by a signal. A crash in `body` therefore
  // never reads as the success status 0.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A fresh folder per test, and what a test asks of it.
class FilesOnDisk : public ::testing::Test {
 protected:

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so results compare directly with literals such as 0644.
  mode_t ModeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Gives the folder's names sorted, without "." and "..", so comparisons do not depend on readdir
  // order.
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

  testsupport::TempDir scratch_;
  // `scratch_` is declared before `dir_`, so it is constructed first and `Path()` is ready when
  // `dir_` is initialised.
  std::string dir_ = scratch_.Path();
};

TEST_F(FilesOnDisk, ReadFileErrorsInPlatformWords) {
  auto missing = support::ReadFile(Path("nope.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + Path("nope.json") + ": no such file or directory");
  EXPECT_EQ(missing.error().code, ENOENT);

  auto directory = support::ReadFile(dir_);
  ASSERT_FALSE(directory);
  // Opening a directory for reading succeeds, so the failure shows up at the read, with EISDIR.
  EXPECT_EQ(directory.error().message, "read " + dir_ + ": is a directory");
  EXPECT_EQ(directory.error().code, EISDIR);
}

TEST_F(FilesOnDisk, NewFileGetsModeAndExistingKeepsIt) {
  // With umask 022, a requested 0666 becomes 0666 & ~022 = 0644 for a newly created file.
  const mode_t old = ::umask(022);
  const std::string path = Path("config.json");
  ASSERT_TRUE(support::WriteFileAtomic(path, "{}", 0666));
  EXPECT_EQ(ModeOf(path), 0644u);  // umask applies
  EXPECT_EQ(support::ReadFile(path).value(), "{}");

  // 0604 cannot come out of 0666 under this umask, so finding it after the next save shows that
  // the existing mode was kept rather than the requested one re-applied.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(support::WriteFileAtomic(path, std::string(100000, 'x'), 0666));
  EXPECT_EQ(ModeOf(path), 0604u);
  EXPECT_EQ(support::ReadFile(path).value(), std::string(100000, 'x'));

  ASSERT_TRUE(support::WriteFileAtomic(path, "", 0666));
  EXPECT_EQ(support::ReadFile(path).value(), "");
  // After three saves, only the target remains, so no temporary file was left beside it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
  ::umask(old);
}

TEST_F(FilesOnDisk, SymbolicLinksAreWrittenThrough) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_TRUE(support::WriteFileAtomic(Path("real/target"), "old", 0600));
  ASSERT_EQ(::symlink("real/target", Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", Path("link2").c_str()), 0);

  // `link2` points to `link`, which points to `real/target`. The save follows the whole chain and
  // replaces the final target, while both links stay links.
  ASSERT_TRUE(support::WriteFileAtomic(Path("link2"), "new", 0600));
  struct stat st {};
  ASSERT_EQ(::lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(Path("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(support::ReadFile(Path("real/target")).value(), "new");

  // a dangling link creates its target
  ASSERT_EQ(::symlink(Path("real/created").c_str(), Path("dangling").c_str()), 0);
  // The dangling link holds an absolute path, and the save creates the missing file it names.
  ASSERT_TRUE(support::WriteFileAtomic(Path("dangling"), "made", 0600));
  EXPECT_EQ(support::ReadFile(Path("real/created")).value(), "made");
  ASSERT_EQ(::lstat(Path("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FilesOnDisk, FailedSaveKeepsOldContentAndLeavesNoTemporaryFile) {
  const std::string path = Path("config.json");
  ASSERT_TRUE(support::WriteFileAtomic(path, "precious", 0600));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so writing past this 4096-byte limit makes write fail with EFBIG
    // instead of killing the child. The limit binds only the child process.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 1 << 20 is 1048576 bytes, far past the 4096-byte limit.
    auto status = support::WriteFileAtomic(path, std::string(1 << 20, 'y'), 0600);
    const bool expected =
        !status && status.error().message == "write " + path + ": file too large" && status.error().code == EFBIG;
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should fail with the write error";
  // The parent checks that the failed save left the old content in place and added no entry.
  EXPECT_EQ(support::ReadFile(path).value(), "precious");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesOnDisk, ReadRegularFileRefusesWhatCouldKeepItWaiting) {
  // Opening a FIFO for reading can block until a writer appears, so it must be refused at open,
  // with ENODEV.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // A link to a device is refused like the device itself, so the check applies to what the link
  // resolves to.
  ASSERT_EQ(::symlink("/dev/null", Path("device").c_str()), 0);
  ASSERT_TRUE(support::WriteFileAtomic(Path("plain"), "{}", 0600));
  const struct {
    std::string path;
    std::string message;  // "" when the read succeeds
    int code;
  } cases[] = {
      {Path("fifo"), "open " + Path("fifo") + ": not a regular file", ENODEV},
      {Path("device"), "open " + Path("device") + ": not a regular file", ENODEV},
      {"/dev/null", "open /dev/null: not a regular file", ENODEV},
      {Path("missing"), "open " + Path("missing") + ": no such file or directory", ENOENT},
      {dir_, "read " + dir_ + ": is a directory", EISDIR},
      {Path("plain"), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = support::ReadRegularFile(c.path);
    if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, "{}");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().code, c.code);
  }

  // Nor does a save replace them.
  auto saved = support::WriteFileAtomic(Path("fifo"), "{}", 0600);
  // Saving over the FIFO also fails at open, and lstat shows the FIFO still in place.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "open " + Path("fifo") + ": not a regular file");
  struct stat st {};
  ASSERT_EQ(::lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FilesOnDisk, ASaveKeepsTheOwnerAndGroupOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const std::string path = Path("config.json");
  ASSERT_TRUE(support::WriteFileAtomic(path, "old", 0600));
  ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0);
  // 02640 includes the setgid bit, so the check covers more than the permission bits.
  ASSERT_EQ(::chmod(path.c_str(), 02640), 0);

  ASSERT_TRUE(support::WriteFileAtomic(path, "new", 0600));
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_uid, kOtherUid);
  EXPECT_EQ(st.st_gid, kOtherGid);
  EXPECT_EQ(st.st_mode & 07777, 02640u) << "the mode survives the change of owner";
  EXPECT_EQ(support::ReadFile(path).value(), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

// The folder will not take a new file or a rename, but the file itself is writable: it is
// rewritten in place, so it keeps its inode, owner and mode, and nothing is left beside it.
TEST_F(FilesOnDisk, AFolderThatRefusesStillLetsAWritableFileBeRewritten) {
  // When the tests run as root, the unprivileged child runs as nobody, so every case is built for
  // that account.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kNobody : ::geteuid();
  // The child may not be the folder's owner, so it needs search and read access to reach the case
  // folders.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // let the unprivileged child in
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t fileOwner;    // a writable file that belongs to someone else in a sticky folder
    mode_t fileMode;
    bool needsRoot;
    std::string error;  // "" when the save succeeds
  };
  // A 0555 folder refuses new files and renames. A sticky 01777 folder refuses renaming over a
  // file that the child owns neither it nor the folder. The third case leaves neither route open.
  const Case cases[] = {
      {"read-only folder", 0555, user, 0600, false, ""},
      {"sticky folder, another user's file", 01777, kOtherUid, 0666, true, ""},
      {"read-only folder, read-only file", 0555, user, 0400, false, "open {}: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sticky case needs root to give the file to kOtherUid, so it is skipped otherwise.
    if (c.needsRoot && !root) continue;
    // The folder's name, f0, f1 or f2, comes from the case's index in the array.
    const std::string folder = Path(std::string("f") + std::to_string(&c - cases));
    const std::string path = folder + "/config.json";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The old text (38 bytes) is longer than "new" (3 bytes), so a rewrite in place that did not
    // truncate would leave a tail that the later read would catch.
    ASSERT_TRUE(support::WriteFileAtomic(path, "previous, and longer than the new text", 0600));
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    if (root) {
      // The owner id is used as both uid and gid.
      ASSERT_EQ(::chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
    }
    // The folder mode is set last, because 0555 would have blocked creating the file inside it.
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const struct stat before = StatOf(path);

    std::string want = c.error;
    // The "{}" placeholder is replaced by this case's path.
    if (const auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, path);
    const int status = RunUnprivileged([&] {
      auto saved = support::WriteFileAtomic(path, "new", 0600);
      if (want.empty()) return saved ? 0 : 1;
      return !saved && saved.error().message == want ? 0 : 1;
    });
    // Exit status 100 comes from RunUnprivileged's failed privilege drop, not from the save.
    ASSERT_NE(status, 100) << "could not drop root's privileges";
    EXPECT_EQ(status, 0) << (want.empty() ? "the save should succeed" : "the save should fail with: " + want);

    // The folder is made writable again so the parent can stat and list it.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const struct stat after = StatOf(path);
    // An unchanged inode shows the file was rewritten in place, not replaced by a rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(support::ReadFile(path).value(), want.empty() ? "new" : "previous, and longer than the new text");
    DIR* d = ::opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    // These names come straight from readdir, so "." and ".." are included.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "config.json"})) << "no temporary file is left behind";
  }
}

TEST_F(FilesOnDisk, ReplaceFileSetsTheExactModeAndReplacesALinkWithoutFollowingIt) {
  const mode_t old = ::umask(077);
  const std::string original = Path("config.json");
  const std::string copy = Path("config.json.corrupt");
  ASSERT_TRUE(support::WriteFileAtomic(original, "{}", 0600));
  // When the tests run as root, the original is given to another owner, so the copy's owner check
  // tells the two owners apart.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(original.c_str(), kOtherUid, kOtherGid), 0);
  }

  // Under umask 077, 0644 is created as 0600, which is why the chmod that follows sets the older
  // copy to 0644.
  ASSERT_TRUE(support::WriteFileAtomic(copy, "older copy", 0644));
  ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
  // The copy takes its owner and group from `original` and exactly the requested 0600, whatever
  // the older copy had.
  ASSERT_TRUE(support::ReplaceFile(copy, "first", 0600, original));
  EXPECT_EQ(support::ReadFile(copy).value(), "first");
  EXPECT_EQ(ModeOf(copy), 0600u) << "not the older copy's mode";
  EXPECT_EQ(StatOf(copy).st_uid, StatOf(original).st_uid);
  EXPECT_EQ(StatOf(copy).st_gid, StatOf(original).st_gid);

  // A link planted under the copy's name is replaced; what it points to is left alone.
  ASSERT_TRUE(support::WriteFileAtomic(Path("elsewhere"), "untouched", 0644));
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), copy.c_str()), 0);
  ASSERT_TRUE(support::ReplaceFile(copy, "second", 0600, original));
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  // lstat sees a regular file, so the link itself was replaced rather than followed.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(support::ReadFile(copy).value(), "second");
  EXPECT_EQ(support::ReadFile(Path("elsewhere")).value(), "untouched");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.json", "config.json.corrupt", "elsewhere"}));
  ::umask(old);
}

TEST_F(FilesOnDisk, SaveIntoMissingDirectoryOrOverDirectoryFails) {
  // A missing parent folder gives ENOENT.
  auto missing = support::WriteFileAtomic(Path("none/config.json"), "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto directory = support::WriteFileAtomic(dir_, "x", 0600);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "open " + dir_ + ": is a directory");
}

TEST_F(FilesOnDisk, MakeDirectories) {
  const mode_t old = ::umask(022);
  // Each created level gets 0777 & ~022 = 0755.
  ASSERT_TRUE(support::MakeDirectories(Path("a/b/c"), 0777));
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0755u);
  EXPECT_TRUE(support::MakeDirectories(Path("a/b"), 0700));  // existing: fine
  ASSERT_TRUE(support::WriteFileAtomic(Path("a/file"), "x", 0600));
  // The error names the component that is a file, "a/file", not the full requested path.
  auto clash = support::MakeDirectories(Path("a/file/d"), 0700);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "mkdir " + Path("a/file") + ": not a directory");
  // The path itself is a file, so this fails with ENOTDIR rather than succeeding as an existing
  // folder.
  auto itself = support::MakeDirectories(Path("a/file"), 0700);
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error().code, ENOTDIR);
  ::umask(old);
}

// CleanPath works on text alone. Leading ".." is kept in relative paths and dropped after a root
// ("/../a" gives "/a"). A backslash is not a separator, so "a\\b" counts as one element and
// "a\\b/.." cleans to ".".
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
  // JoinPath cleans the joined result, so "/home/u" + "../v/.nimbra" gives "/home/v/.nimbra".
  EXPECT_EQ(support::JoinPath("/home/u", "../v/.nimbra"), "/home/v/.nimbra");
  EXPECT_EQ(support::JoinPath("", "x/"), "x");
  EXPECT_EQ(support::JoinPath(".", "x"), "x");
  // A leading slash on the second part does not discard the first part.
  EXPECT_EQ(support::JoinPath("a", "/b"), "a/b");
}

}  // namespace

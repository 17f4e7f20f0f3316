// The helpers every test relies on: a scratch folder that always goes away, and environment
// overrides that always come back.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

// Returns an optional so that an unset variable and one set to empty text compare differently.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScratchFolder, GoesAwayEvenWhenATestLockedFoldersInside) {
  // As an ordinary user (nobody, when the tests run as root), where folder modes bind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops root so that permission bits apply. It builds a scratch folder with locked and
  // unreadable subfolders and a read-only root, then reports through its exit code whether the
  // folder outlived its destructor.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // setgroups must come before setresgid and setresuid, since a process that is no longer root
    // can no longer change its groups.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(100);
    }
    std::string path;
    {
      testsupport::TempDir dir;
      path = dir.Path();
      dir.WriteFile("locked/inner/file", "x");
      dir.WriteFile("unreadable/file", "x");
      // locked/inner at 0500 cannot be written and locked at 0 cannot be entered. unreadable at
      // 0300 cannot be listed, and the root at 0500 cannot be written, so the destructor cannot
      // delete the entries without changing these modes first.
      if (::chmod((dir / "locked/inner").c_str(), 0500) != 0 || ::chmod((dir / "locked").c_str(), 0) != 0 ||
          ::chmod((dir / "unreadable").c_str(), 0300) != 0 || ::chmod(path.c_str(), 0500) != 0) {
        ::_exit(101);
      }
    }
    // An error from exists also counts as failure, so a folder that cannot be examined is not
    // taken as gone.
    std::error_code error;
    ::_exit(std::filesystem::exists(path, error) || error ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the folder was left behind; 100/101: the set-up failed";
}

TEST(EnvironmentOverride, EveryVariableTouchedComesBackAsItWas) {
  ::setenv("TESTSUPPORT_SET", "before", 1);
  ::unsetenv("TESTSUPPORT_ABSENT");
  {
    testsupport::ScopedEnv env;
    env.Set("TESTSUPPORT_SET", "first");
    env.Unset("TESTSUPPORT_SET");  // changed twice: the value before the first change returns
    env.Set("TESTSUPPORT_ABSENT", "now present");
    EXPECT_EQ(Variable("TESTSUPPORT_SET"), std::nullopt);
    EXPECT_EQ(Variable("TESTSUPPORT_ABSENT"), "now present");
    {
      // When this nested override ends it restores the outer override's value, not the original
      // one.
      testsupport::ScopedEnv inner("TESTSUPPORT_ABSENT", std::nullopt);
      EXPECT_EQ(Variable("TESTSUPPORT_ABSENT"), std::nullopt);
    }
    EXPECT_EQ(Variable("TESTSUPPORT_ABSENT"), "now present");
  }
  EXPECT_EQ(Variable("TESTSUPPORT_SET"), "before");
  EXPECT_EQ(Variable("TESTSUPPORT_ABSENT"), std::nullopt);
  ::unsetenv("TESTSUPPORT_SET");
}

}  // namespace

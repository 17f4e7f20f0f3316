// The cleanup an interrupt runs: the watch list's bounds, and the signal itself, in a child process
// that the signal really ends: what it removes, what it leaves (a mount) and says, what it waits for.
#include "support/interrupt_cleanup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "unit/support/mounts_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

using testsupport::MountsInside;
using testsupport::OpenDirectory;
using testsupport::TempDir;

// Runs `body` in a forked child and returns its wait status; the child is killed after 20 s.
int inChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the child did not end";
  return status;
}

TEST(WatchForInterrupt, TheListIsBoundedAndReleasedSlotsComeBack) {
  TempDir dir;
  const support::UniqueFd root = OpenDirectory(dir.Path());
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string(256, 'n')}) {
    EXPECT_FALSE(support::WatchForInterrupt(root.Get(), bad)) << bad;
  }
  EXPECT_FALSE(support::WatchForInterrupt(-1, "name"));

  std::vector<support::CleanupWatch> watches;
  for (int i = 0; i < support::kMaxCleanupWatches; ++i) {
    auto watch = support::WatchForInterrupt(root.Get(), "item" + std::to_string(i));
    ASSERT_TRUE(watch) << i;
    watches.push_back(std::move(*watch));
  }
  EXPECT_FALSE(support::WatchForInterrupt(root.Get(), "one-too-many"));
  watches.back().Release();
  EXPECT_TRUE(support::WatchForInterrupt(root.Get(), "again"));  // released again at once
  watches.clear();
  EXPECT_TRUE(support::WatchForInterrupt(root.Get(), std::string(255, 'n')));
}

// Which thread the signal reaches: the one that installed the handler, or another one (the
// spinner's), which passes it on.
enum class Receiver { Owner, OtherThread, WholeProcess };

TEST(InterruptCleanup, TheSignalRemovesWatchedItemsEndsTheLineAndEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU}) {
    for (const Receiver receiver : {Receiver::Owner, Receiver::OtherThread, Receiver::WholeProcess}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " receiver " + std::to_string(static_cast<int>(receiver)));
      TempDir dir;
      dir.WriteFile("tmp-file", "partial");
      dir.WriteFile("tmp-folder/sub/file", "x");
      dir.WriteFile("released", "kept");
      dir.WriteFile("unwatched", "kept");
      const std::string out = dir.Path() + "/stdout";

      const int status = inChild([&] {
        const rlimit noCore{0, 0};  // SIGQUIT's and SIGXCPU's default action dumps core: not here
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, STDOUT_FILENO);
        const support::InterruptCleanup interrupts;
        const support::UniqueFd root = OpenDirectory(dir.Path());
        auto file = support::WatchForInterrupt(root.Get(), "tmp-file");
        auto folder = support::WatchForInterrupt(root.Get(), "tmp-folder");
        auto released = support::WatchForInterrupt(root.Get(), "released");
        if (!file || !folder || !released) ::_exit(3);
        released->Release();
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, " | Generating", 13);
        if (receiver == Receiver::Owner) ::raise(signal);
        if (receiver == Receiver::WholeProcess) ::kill(::getpid(), signal);
        if (receiver == Receiver::OtherThread) {
          std::thread other([signal] { ::pthread_kill(::pthread_self(), signal); });
          other.join();
        }
        for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(4);  // the signal never ended the process
      });

      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_FALSE(dir.Exists("tmp-file"));
      EXPECT_FALSE(dir.Exists("tmp-folder"));
      EXPECT_EQ(dir.ReadFile("released"), "kept");
      EXPECT_EQ(dir.ReadFile("unwatched"), "kept");
      // A closed pipe takes no line feed.
      EXPECT_EQ(dir.ReadFile("stdout"), signal == SIGPIPE ? " | Generating" : " | Generating\n");
    }
  }
}

TEST(InterruptCleanup, NothingThatAnotherThreadWritesFollowsTheLineFeed) {
  // A thread that writes without pause, as the spinner's draws frames until the process ends:
  // whenever the signal comes, the line feed is the last byte out. Without care a write lands
  // after it in most runs.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    const std::string out = dir.Path() + "/stdout";
    const int status = inChild([&] {
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(outFd, STDOUT_FILENO);
      const support::InterruptCleanup interrupts;
      std::atomic<bool> drawing{false};
      std::thread frames([&drawing] {
        for (;;) {
          [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "\b \b", 3);
          drawing = true;
        }
      });
      frames.detach();
      while (!drawing) std::this_thread::yield();
      ::raise(SIGINT);
      ::_exit(4);  // the signal never ended the process
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    const std::string written = dir.ReadFile("stdout");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n') << written.size() << " bytes";
  }
}

TEST(InterruptCleanup, TheSignalsRemovalLeavesMountsAndSaysWhere) {
  TempDir dir;
  dir.WriteFile("tmp-folder/.keep", "");
  MountsInside mounts(dir, "tmp-folder/tree");
  if (!mounts.Mounted()) GTEST_SKIP() << "this process may not mount";
  const std::string err = dir.Path() + "/stderr";

  const int status = inChild([&] {
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, STDOUT_FILENO);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(errFd, STDERR_FILENO);
    const support::InterruptCleanup interrupts;
    const support::UniqueFd root = OpenDirectory(dir.Path());
    auto folder = support::WatchForInterrupt(root.Get(), "tmp-folder");
    if (!folder) ::_exit(3);
    ::raise(SIGINT);
    ::_exit(4);
  });

  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  mounts.ExpectOnlyTheMountsLeft(dir / "tmp-folder/tree");
  EXPECT_FALSE(dir.Exists("tmp-folder/.keep"));
  const std::string said = dir.ReadFile("stderr");
  EXPECT_TRUE(said.starts_with("remove " + dir.Path() + "/tmp-folder/tree/")) << said;
  EXPECT_TRUE(said.ends_with(": another file system is mounted there (left in place)\n")) << said;
}

TEST(InterruptCleanup, AnIgnoredSignalStaysIgnoredAndDeferredOnesWaitForTheStep) {
  // The deferred signal reaches the owner itself, or another thread while the owner is mid-step:
  // either way the step goes on to its end with its file, and only then does the signal act.
  for (const Receiver receiver : {Receiver::Owner, Receiver::OtherThread}) {
    SCOPED_TRACE(static_cast<int>(receiver));
    TempDir dir;
    dir.WriteFile("tmp-file", "partial");
    const int status = inChild([&] {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::signal(SIGHUP, SIG_IGN);  // as under nohup
      const support::InterruptCleanup interrupts;
      const support::UniqueFd root = OpenDirectory(dir.Path());
      auto file = support::WatchForInterrupt(root.Get(), "tmp-file");
      if (!file) ::_exit(3);
      ::raise(SIGHUP);
      if (!dir.Exists("tmp-file")) ::_exit(4);
      // Started before the step, as the spinner's thread is, so it does not hold signals back.
      std::atomic<bool> go{false};
      std::thread other([&go, receiver] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (receiver == Receiver::OtherThread) ::pthread_kill(::pthread_self(), SIGTERM);
      });
      {
        const support::DeferInterrupts deferred;
        if (receiver == Receiver::Owner) ::raise(SIGTERM);
        go = true;
        other.join();
        if (!dir.Exists("tmp-file")) ::_exit(5);
        dir.WriteFile("step-done", "");
      }
      ::_exit(6);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(dir.Exists("step-done"));
    EXPECT_FALSE(dir.Exists("tmp-file"));
  }
}

TEST(InterruptCleanup, ThePreviousActionsComeBack) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    const support::InterruptCleanup interrupts;
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace

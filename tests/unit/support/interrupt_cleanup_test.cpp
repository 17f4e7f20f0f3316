// The cleanup an interrupt runs: what it removes (and never follows), the watch list's bounds,
// and the signal itself, in a child process that the signal really ends.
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
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

support::UniqueFd openDirectory(const std::string& path) {
  return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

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
    support::UniqueFd at = openDirectory(deep);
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

  const support::UniqueFd root = openDirectory(dir.Path());
  for (const char* name : {"tree", "single.txt", "dir-link", "missing"}) {
    const auto removed = support::RemoveTreeAt(root.Get(), name);
    EXPECT_TRUE(removed) << name << ": " << removed.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() + "/" + name))) << name;
  }
  EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);  // "outside"
}

TEST(WatchForInterrupt, TheListIsBoundedAndReleasedSlotsComeBack) {
  TempDir dir;
  const support::UniqueFd root = openDirectory(dir.Path());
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
        const support::UniqueFd root = openDirectory(dir.Path());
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
      const support::UniqueFd root = openDirectory(dir.Path());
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

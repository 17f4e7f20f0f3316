// Output at its edges: a standard output that takes no bytes, a reader that goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/command_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until `ready` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

std::string describe(int status) {
  if (status == -1) return "still running";
  if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

class OutputEdgesTest : public CommandTest {
 protected:
  void SetUp() override {
    home.WriteFile("petstore.json", R"({"openapi": "3.0.0", "info": {"title": "P", "version": "1"}, "paths": {}})");
  }
  std::string Apps() const { return AppsJson({{"legacy", "g1", "STOPPED", ""}}); }
  TempDir output;
};

TEST_F(OutputEdgesTest, OutputThatCannotBeWrittenIsAFailureExceptForTheMetadata) {
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, Apps()));
  server.On("GET", Proxy("/v2/apps/g1/env"), Answer::Json(200, R"({"environment_json": {}})"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"list", "--url"}, 1, "write /dev/stdout: no space left on device\n"},     // the normal end
      {{"list", "help"}, 1, "write /dev/stdout: no space left on device\n"},      // an early end
      {{"validate"}, 1, "write /dev/stdout: no space left on device\n"},          // a failure keeps 1
      {{"SendMetadata"}, 0, ""},                                                  // the host's rule
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    BackgroundProcess run(kExe, home.Options(c.args), "/dev/full", output / "err");
    const int status = run.Wait(30s).value_or(-1);
    ASSERT_TRUE(WIFEXITED(status)) << describe(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(output.ReadFile("err"), c.err);
  }
}

TEST_F(OutputEdgesTest, AReaderThatGoesAwayEndsTheRunBySigpipeEvenWhenItIsIgnored) {
  // The answer comes once the reader has gone.
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, Apps()).After(500ms));
  server.On("GET", Proxy("/v2/apps/g1/env"), Answer::Json(200, R"({"environment_json": {}})"));
  const std::string fifo = output / "out";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  support::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());

  // A parent that ignores SIGPIPE passes that on: the run meets EPIPE instead.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  BackgroundProcess run(kExe, home.Options({"list"}), fifo, output / "err");
  ::sigaction(SIGPIPE, &previous, nullptr);

  // The spinner's first frame has arrived; then the reader goes.
  std::string seen;
  ASSERT_TRUE(waitFor([&] {
    char buffer[256];
    const ssize_t n = ::read(reader.Get(), buffer, sizeof buffer);
    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    return !seen.empty();
  }));
  reader.Reset();

  const int status = run.Wait(30s).value_or(-1);
  ASSERT_TRUE(WIFSIGNALED(status)) << describe(status) << "\n" << output.ReadFile("err");
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(output.ReadFile("err"), "");
}

}  // namespace

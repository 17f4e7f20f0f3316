// Output at its edges: a standard output that takes no bytes, a reader that goes away, an
// interrupt while the spinner turns, and a terminal narrower than the spinner's line.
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

std::string describe(int status) {
  if (status == -1) return "still running";
  if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// What a terminal `columns` wide shows once it has received `bytes` (ASCII text, colour
// sequences, "\b", "\r", "\n" starting a new line): its rows, trailing blanks and empty rows at
// the end left out. A character written past the last column wraps to the next row; a backspace
// never goes back to the row above.
std::vector<std::string> screen(std::string_view bytes, std::size_t columns) {
  std::vector<std::string> rows(1, std::string(columns, ' '));
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\33') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E); ++i) {
        }
      }
      continue;
    }
    if (c == '\b') {
      column = std::min(column, columns - 1);
      if (column > 0) --column;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
    } else {
      if (column == columns) {
        column = 0;
        ++row;
      }
      if (row >= rows.size()) rows.resize(row + 1, std::string(columns, ' '));
      rows[row][column++] = c;
      continue;
    }
    if (row >= rows.size()) rows.resize(row + 1, std::string(columns, ' '));
  }
  for (auto& text : rows) text.erase(text.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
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
  ASSERT_TRUE(WaitFor([&] {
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

TEST_F(OutputEdgesTest, AnInterruptWhileTheSpinnerTurnsEndsItsLine) {
  const std::string job = R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})";
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, Apps()).After(3s));
  server.On("POST", Service("/sdkgen/api/validate/upload"), Answer::Json(200, R"({"status": "PASS"})").After(3s));
  server.On("POST", Service("/sdkgen/api/generator/upload/android"), Answer::Json(201, job));
  server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "RUNNING"})"));
  const struct {
    const char* what;
    std::vector<std::string> args;
    // The request the run is waiting on (or has just had) when interrupted.
    const char* method;
    std::string path;
  } cases[] = {
      {"list", {"list"}, "GET", Proxy("/v2/spaces/space-guid-1/apps")},
      {"validate", {"validate", "./petstore.json"}, "POST", Service("/sdkgen/api/validate/upload")},
      {"the poll", {"generate", "./petstore.json", "--android"}, "GET", Service("/sdkgen/api/generator/job-1/status")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    BackgroundProcess run(kExe, home.Options(c.args), output / "out", output / "err");
    ASSERT_TRUE(WaitFor([&] { return !server.Requests(c.method, c.path).empty(); }));
    run.Signal(SIGINT);
    const int status = run.Wait(30s).value_or(-1);
    ASSERT_TRUE(WIFSIGNALED(status)) << describe(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    const std::string out = output.ReadFile("out");
    EXPECT_TRUE(out.starts_with(" | ")) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
  }
}

TEST_F(OutputEdgesTest, TheSpinnerLeavesNoLineBehindOnANarrowTerminal) {
  const std::string url = "https://specs.example.com/v1/a/long/path/petstore.json";
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, R"({"status": "PASS"})").After(800ms));
  for (const unsigned short columns : {40, 20}) {
    SCOPED_TRACE(columns);
    ProcessOptions options = home.Options({"validate", url});
    options.stdoutTerminal = true;
    options.terminalColumns = columns;
    const auto result = RunProcess(kExe, options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // Only what the command said is left; every frame was erased where it was drawn.
    EXPECT_EQ(screen(result.out, columns), screen("Successfully validated OpenAPI.\nOK\n", columns)) << result.out;
  }
}

}  // namespace

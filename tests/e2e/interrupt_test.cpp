// generate --unzip interrupted by SIGINT, SIGTERM or SIGHUP while it downloads or unpacks: the
// process ends as the signal would, the spinner's line is ended, no temporary file or folder of
// the run is left, and the previous SDK (and archive) are as they were.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/command_fixture.hpp"
#include "support/scripted_server.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

using Clock = std::chrono::steady_clock;

// Waits until `ready` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// A download that starts and then stalls: on 127.0.0.1, it answers one request with a 200
// announcing more bytes than it sends, and holds the connection open until it is destroyed.
class StallingDownload {
 public:
  std::string Url() const { return server_.Url("/download/job-1"); }
  bool Stalled() const { return server_.Delivered(); }

 private:
  ScriptedServer server_{
      {{"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 1000000\r\n\r\n" + std::string(8192, 'P')}}};
};

// The plugin started in the background in the home, its output going to files.
class Background {
 public:
  Background(const TempHome& home, const std::vector<std::string>& args)
      : process_(kExe, home.Options(args), output_ / "out", output_ / "err") {}

  void Signal(int signal) const { process_.Signal(signal); }
  // The wait status, or -1 when it has not ended within 30 seconds (it is killed when dropped).
  int Wait() { return process_.Wait(std::chrono::seconds(30)).value_or(-1); }
  std::string Out() const { return output_.ReadFile("out"); }
  std::string Err() const { return output_.ReadFile("err"); }

 private:
  TempDir output_;
  BackgroundProcess process_;
};

class InterruptTest : public CommandTest {
 protected:
  void SetUp() override {
    home.WriteFile("petstore.json", R"({"openapi": "3.0.0", "info": {"title": "P", "version": "1"}, "paths": {}})");
    home.WriteFile("out/petstore/previous.txt", "previous");
    home.WriteFile("out/petstore.zip", "the previous archive");
    server.On("POST", Service("/sdkgen/api/generator/upload/android"),
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})"));
    server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "FINISHED"})"));
  }
  // Names in the output directory that start with `prefix`.
  std::set<std::string> namesInOut(const std::string& prefix = "") const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(home.Path() + "/out")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) found.insert(name);
    }
    return found;
  }

  // The process ended by `signal`, with the spinner's line ended and the previous SDK intact.
  void expectEndedCleanly(Background& run, int signal) const {
    const int status = run.Wait();
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n" << run.Out() << run.Err();
    EXPECT_EQ(WTERMSIG(status), signal);
    const std::string out = run.Out();
    EXPECT_TRUE(out.starts_with(" | Generating the 'petstore' SDK")) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(home.ReadFile("out/petstore/previous.txt"), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(home.Path() + "/out/petstore"), fs::directory_iterator()), 1);
  }

  const std::vector<std::string> args_{"generate", "petstore.json", "--android", "--output", "out", "--unzip"};
};

TEST_F(InterruptTest, DuringTheDownload) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    StallingDownload download;
    server.On("POST", Service("/sdkgen/api/generator/upload/android"),
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + download.Url() + R"("}})"));
    Background run(home, args_);
    ASSERT_TRUE(waitFor([&] { return download.Stalled() && !namesInOut(".petstore.zip.tmp-").empty(); }))
        << run.Out() << run.Err();

    run.Signal(signal);
    expectEndedCleanly(run, signal);
    EXPECT_EQ(namesInOut(), (std::set<std::string>{"petstore", "petstore.zip"}));
    EXPECT_EQ(home.ReadFile("out/petstore.zip"), "the previous archive");
  }
}

TEST_F(InterruptTest, DuringTheUnzip) {
  // An archive small to download and long to unpack: one GiB of zeros.
  const std::string archive = BuildZip({ZipEntry::File("petstore/README.md", "# petstore\n"),
                                        ZerosEntry("petstore/big.bin", 1024)});
  server.On("GET", "/download/job-1", Answer::Text(200, archive, "application/zip"));
  Background run(home, args_);
  // The new folder is being filled.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& name : namesInOut(".petstore.unzip-")) {
      std::error_code error;
      if (fs::file_size(home.Path() + "/out/" + name + "/big.bin", error) > 0 && !error) return true;
    }
    return false;
  })) << run.Out() << run.Err();

  run.Signal(SIGINT);
  expectEndedCleanly(run, SIGINT);
  // The archive was whole: it stays, as after any failed unzip.
  EXPECT_EQ(namesInOut(), (std::set<std::string>{"petstore", "petstore.zip"}));
  EXPECT_EQ(home.ReadFile("out/petstore.zip"), archive);
}

}  // namespace

// generate --unzip ended by a signal while it downloads or unpacks (an interrupt, a hang-up, a
// quit, a timer, a closed pipe on its output as `| head -c1` leaves it): the process ends as the
// signal would, the spinner's line is ended (not on a closed pipe), no temporary file or folder of
// the run is left, and the previous SDK (and archive) are as they were. What a run killed beyond
// any clean-up leaves, a later run removes, but never what a live run holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "support/unique_fd.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

using Clock = std::chrono::steady_clock;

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

// The signals that end a run, each as it comes in practice: SIGPIPE from a write to a pipe whose
// reader has gone, the others sent to the process.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1};

// The plugin started in the background in the home, its errors going to a file and its output to
// a file, or (for SIGPIPE) to a pipe that the test reads and then closes.
class Background {
 public:
  Background(const TempHome& home, const std::vector<std::string>& args, int ending = SIGINT)
      : reader_(openOutput(output_, ending == SIGPIPE)),
        process_(kExe, home.Options(args), output_ / "out", output_ / "err") {}

  // Ends the run by `signal`: sends it, or for SIGPIPE closes the pipe, which the spinner's next
  // frame writes to.
  void End(int signal) {
    if (signal != SIGPIPE) return process_.Signal(signal);
    Drain();
    reader_.Reset();
  }
  // The wait status, or -1 when it has not ended within 30 seconds (it is killed when dropped).
  int Wait() { return process_.Wait(std::chrono::seconds(30)).value_or(-1); }
  // What it wrote (to the pipe: up to its closing).
  std::string Out() {
    Drain();
    return piped() ? piped_ : output_.ReadFile("out");
  }
  std::string Err() const { return output_.ReadFile("err"); }
  // Reads what the pipe holds, so that the spinner never waits for room in it.
  void Drain() {
    char buffer[4096];
    for (ssize_t n = 0; reader_.Valid() && (n = ::read(reader_.Get(), buffer, sizeof buffer)) > 0;) {
      piped_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  bool piped() const { return output_.Exists("out") && fs::is_fifo(output_ / "out"); }
  static support::UniqueFd openOutput(const TempDir& output, bool piped) {
    if (!piped) return {};
    if (::mkfifo((output / "out").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Opened before the plugin opens its end, without waiting for it.
    return support::UniqueFd(::open((output / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }

  TempDir output_;
  support::UniqueFd reader_;
  std::string piped_;
  BackgroundProcess process_;
};

class InterruptTest : public CommandTest {
 protected:
  void SetUp() override {
    // SIGQUIT's default action dumps core: not here.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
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
    if (signal != SIGPIPE) {
      EXPECT_TRUE(out.ends_with("\n")) << out;
    }
    EXPECT_EQ(home.ReadFile("out/petstore/previous.txt"), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(home.Path() + "/out/petstore"), fs::directory_iterator()), 1);
  }

  const std::vector<std::string> args_{"generate", "petstore.json", "--android", "--output", "out", "--unzip"};
};

TEST_F(InterruptTest, DuringTheDownload) {
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal));
    StallingDownload download;
    server.On("POST", Service("/sdkgen/api/generator/upload/android"),
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + download.Url() + R"("}})"));
    Background run(home, args_, signal);
    ASSERT_TRUE(WaitFor([&] {
      run.Drain();
      return download.Stalled() && !namesInOut(".petstore.zip.tmp-").empty();
    })) << run.Out() << run.Err();

    run.End(signal);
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
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal));
    Background run(home, args_, signal);
    // The new folder is being filled.
    ASSERT_TRUE(WaitFor([&] {
      run.Drain();
      for (const auto& name : namesInOut(".petstore.unzip-")) {
        std::error_code error;
        if (fs::file_size(home.Path() + "/out/" + name + "/big.bin", error) > 0 && !error) return true;
      }
      return false;
    })) << run.Out() << run.Err();

    run.End(signal);
    expectEndedCleanly(run, signal);
    // The archive was whole: it stays, as after any failed unzip.
    EXPECT_EQ(namesInOut(), (std::set<std::string>{"petstore", "petstore.zip"}));
    EXPECT_EQ(home.ReadFile("out/petstore.zip"), archive);
  }
}

// A run killed beyond any clean-up (SIGKILL, a crash, a power cut) leaves its temporaries behind:
// the next run beside them removes them, except those a run still going holds.
TEST_F(InterruptTest, ALaterRunRemovesWhatAKilledRunLeftButNotWhatALiveRunHolds) {
  server.On("GET", "/download/job-1",
            Answer::Text(200, BuildZip({ZipEntry::File("petstore/README.md", "# petstore\n")}), "application/zip"));
  home.WriteFile("out/.petstore.zip.tmp-0stale0zip", "half an archive");
  home.WriteFile("out/.petstore.unzip-0stale0dir/petstore/src/Api.kt", "half an SDK");
  // A live run's, held as it holds them: a lock on the open file or folder.
  home.WriteFile("out/.petstore.zip.tmp-live0000zp", "being written");
  home.WriteFile("out/.petstore.unzip-live000dir/petstore/README.md", "being written");
  const support::UniqueFd liveFile(::open((home.Path() + "/out/.petstore.zip.tmp-live0000zp").c_str(), O_RDONLY));
  const support::UniqueFd liveFolder(::open((home.Path() + "/out/.petstore.unzip-live000dir").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(liveFile.Get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(liveFolder.Get(), LOCK_EX | LOCK_NB), 0);
  // Names of the user's own, near to a temporary's but not one.
  home.WriteFile("out/.petstore.zip.tmp-notours", "the user's");
  home.WriteFile("out/.petstore.unzip-0stale0dir.bak", "the user's");
  fs::create_symlink(home.Path() + "/petstore.json", home.Path() + "/out/.petstore.unzip-0link00dir");

  const auto result = Run(args_);
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(namesInOut(), (std::set<std::string>{"petstore", ".petstore.zip.tmp-live0000zp",
                                                 ".petstore.unzip-live000dir", ".petstore.zip.tmp-notours",
                                                 ".petstore.unzip-0stale0dir.bak", ".petstore.unzip-0link00dir"}));
  EXPECT_EQ(home.ReadFile("out/.petstore.unzip-live000dir/petstore/README.md"), "being written");
  EXPECT_EQ(home.ReadFile("out/petstore/README.md"), "# petstore\n");
}

}  // namespace

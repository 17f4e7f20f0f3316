// A definition file that changes while it is uploaded: the service may have received a mix of
// two versions (the old start, the new end), so neither client may take its answer as the
// answer on the user's file.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "client_support.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "support/ascii.hpp"
#include "support/io.hpp"
#include "support/loopback_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::kToken;


// An HTTP server on 127.0.0.1 for one request: once the request's headers have arrived (the
// upload has started, its body mostly unread), it runs `onStart`, then reads the body and answers
// 201 or 200 with `answer`. Every wait ends within 30 seconds.
class UploadServer {
 public:
  UploadServer(std::function<void()> onStart, int status, std::string answer)
      : listener_(testsupport::ListenOnLoopback(1)),
        deadline_(Clock::now() + std::chrono::seconds(30)),
        thread_([this, onStart = std::move(onStart), status, answer = std::move(answer)] {
          Serve(onStart, status, answer);
        }) {}
  ~UploadServer() { thread_.join(); }
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
  // The request's body as received; valid once the client has its answer or gave up.
  const std::string& Body() const { return body_; }

 private:
  bool Readable(int fd) const {
    while (Clock::now() < deadline_) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }

  void Serve(const std::function<void()>& onStart, int status, const std::string& answer) {
    if (!Readable(listener_.fd.Get())) return;
    const support::UniqueFd connection(::accept4(listener_.fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) return;
    std::string head;
    char buffer[65536];
    std::size_t length = 0;
    bool started = false;
    while (Readable(connection.Get())) {
      const ssize_t n = ::read(connection.Get(), buffer, sizeof buffer);
      if (n <= 0) return;  // the client gave up on the request
      if (started) {
        body_.append(buffer, static_cast<std::size_t>(n));
      } else {
        head.append(buffer, static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        started = true;
        body_ = head.substr(end + 4);
        const std::string lower = support::ToLowerAscii(head.substr(0, end));
        const auto at = lower.find("content-length:");
        if (at != std::string::npos) length = std::stoull(lower.substr(at + 15));
        onStart();
      }
      if (body_.size() >= length) break;
    }
    if (!started || body_.size() < length) return;
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(answer.size()) + "\r\n\r\n" + answer;
    (void)support::WriteAll(connection.Get(), reply);
    ::shutdown(connection.Get(), SHUT_WR);
    while (Readable(connection.Get()) && ::read(connection.Get(), buffer, sizeof buffer) > 0) {
    }
  }

  testsupport::LoopbackListener listener_;
  const Clock::time_point deadline_;
  std::string body_;
  std::thread thread_;
};

// Well beyond what the socket buffers and curl's own buffer take in before the server reads: the
// end of the file is read from disk only after the server has seen the upload start.
constexpr std::size_t kFileSize = 24 * 1024 * 1024;

class ChangingDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    testsupport::ChooseColors(false);
    ASSERT_TRUE(kit::http::Initialize().has_value());
  }

  // The definition as it stands before the upload, last modified an hour ago.
  void WriteDefinition() const {
    std::string bytes(kFileSize, 'a');
    bytes.replace(0, 16, "openapi: 3.0.0\n#");
    testsupport::WriteAll(path_, bytes);
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), anHourAgo, 0), 0);
  }

  testsupport::TempDir dir_;
  const std::string path_ = dir_ / "api.yaml";
};

TEST_F(ChangingDefinitionTest, EitherClientFailsWhenTheFileChangesDuringTheUpload) {
  const std::string changed =
      "The OpenAPI definition '" + path_ + "' changed while it was being sent.\nTry again once it is no longer "
      "being written.";
  const auto rewriteEnd = [this] {
    // As an editor that saves in place: same name, same file, same size, new end.
    const support::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    const std::string end(1024, 'b');
    ASSERT_EQ(::pwrite(fd.Get(), end.data(), end.size(), static_cast<off_t>(kFileSize - end.size())),
              static_cast<ssize_t>(end.size()));
  };
  const auto replace = [this] {
    // As an editor that writes a new file and renames it over the old one.
    testsupport::WriteAll(path_ + ".new", "openapi: 3.0.1\n");
    std::filesystem::rename(path_ + ".new", path_);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    bool fails;
  } cases[] = {
      {"left alone", [] {}, false},
      {"rewritten in place", rewriteEnd, true},
      {"cut short", [this] { std::filesystem::resize_file(path_, 100); }, true},
      {"grown", [this] { std::ofstream(path_, std::ios::binary | std::ios::app) << "paths: {}\n"; }, true},
      {"replaced", replace, true},
  };
  const std::string newEnd(1024, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      WriteDefinition();
      UploadServer server(c.change, 201, R"({"job":{"id":"job-1","url":"http://h/sdk.zip"}})");
      const auto job = plugin::api::sdkGen(server.Url()).GenerateSDKFromOpenAPIFile("petstore", path_, "android", kToken);
      if (c.fails) {
        EXPECT_FALSE(job.has_value()) << "a job for a definition that changed";
        if (!job) {
          EXPECT_EQ(job.error().message, changed);
        }
      } else {
        ASSERT_TRUE(job.has_value()) << job.error().message;
        EXPECT_EQ(job->Job.ID, "job-1");
      }
      // What makes it matter: the service had the old start and the new end.
      if (c.what == std::string("rewritten in place")) {
        EXPECT_NE(server.Body().find("openapi: 3.0.0\n#"), std::string::npos);
        EXPECT_NE(server.Body().find(newEnd), std::string::npos);
      }
    }
    {
      WriteDefinition();
      UploadServer server(c.change, 200, R"({"status":"PASS"})");
      const auto verdict = plugin::api::openAPIValidator(server.Url()).ValidateOpenAPIDefinitonFromFile(path_, kToken);
      if (c.fails) {
        EXPECT_FALSE(verdict.has_value()) << "a verdict on a definition that changed";
        if (!verdict) {
          EXPECT_EQ(verdict.error().message, changed);
          // The failed transfer of a cut-short file is no network failure.
          EXPECT_NE(verdict.error().kind, support::ErrorKind::NoAnswer);
        }
      } else {
        ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
        EXPECT_TRUE(verdict->valid);
      }
    }
  }
}

}  // namespace

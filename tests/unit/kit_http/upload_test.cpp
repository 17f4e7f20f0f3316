// Files uploaded from disk: the request is the one the same bytes held in memory make, and a
// file that cannot be read fails before anything is sent.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "kit/http/http.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "unit/kit_http/http_fixture.hpp"

namespace kit::http {
namespace {

using testsupport::Answer;
using testsupport::RecordedRequest;
using testsupport::TempDir;

std::string Boundary(const RecordedRequest& request) {
  const std::string type = request.Header("Content-Type");
  const auto at = type.find("boundary=");
  return at == std::string::npos ? "" : type.substr(at + 9);
}

// The request as received, with its random boundary replaced by a fixed word.
std::string Normalised(const RecordedRequest& request) {
  const std::string boundary = Boundary(request);
  std::string text = request.method + " " + request.path + "?" + request.rawQuery + "\n";
  std::string body = request.body;
  for (auto at = body.find(boundary); !boundary.empty() && at != std::string::npos;
       at = body.find(boundary, at + 8)) {
    body.replace(at, boundary.size(), "BOUNDARY");
  }
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    text += name + ": " + (name == "Content-Type" ? value.substr(0, value.find("boundary=")) : value) + "\n";
  }
  return text + "\n" + body;
}

class UploadTest : public testsupport::LoopbackHttpTest {
 protected:
  void SetUp() override {
    LoopbackHttpTest::SetUp();
    server.On("POST", "/sdkgen/api/validate/upload", Answer::Json(200, "{}"));
  }
  // Sends one file part (and a plain field after it) whose bytes come from `content` or `file`.
  Request Upload(std::string content, std::shared_ptr<const UploadFile> file) {
    Request request = testsupport::At(server.Url("/sdkgen/api/validate/upload?name=a%26b"), "POST");
    request.headers = {{"Authorization", "Bearer t"}};
    request.files = {{"file", R"(./specs/my "best" api.yaml)", "", std::move(content), std::move(file)}};
    request.formFields = {{"note", "after the file"}};
    return request;
  }
  TempDir dir;
};

TEST_F(UploadTest, AFileGoesOutAsTheSameBytesInMemoryWould) {
  std::string large(300 * 1024, '\0');  // more than one read of curl's buffer
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  const struct {
    const char* what;
    std::string bytes;
    bool pipe;  // given as a pipe (a process substitution), which has no size to announce
  } cases[] = {
      {"empty", "", false},
      {"text", "openapi: 3.0.0\ninfo:\n  title: pets\n", false},
      {"binary", std::string("{\"a\":\0\xFF\r\n--x}", 13), false},
      {"large", large, false},
      {"a pipe", "swagger: \"2.0\"\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearRequests();
    std::string path = dir / "api.yaml";
    int pipeEnds[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(::pipe(pipeEnds), 0);
      ASSERT_EQ(::write(pipeEnds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      ::close(pipeEnds[1]);
      path = "/dev/fd/" + std::to_string(pipeEnds[0]);
    } else {
      testsupport::WriteAll(path, c.bytes);
    }
    auto file = UploadFile::Open(path);
    if (c.pipe) ::close(pipeEnds[0]);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ((*file)->Size(), c.bytes.size());

    ASSERT_TRUE(Send(Upload(c.bytes, nullptr)).has_value());
    const auto sent = Send(Upload("", *file));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;

    const auto got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Normalised(got[1]), Normalised(got[0]));
    ASSERT_EQ(got[1].parts.size(), 2u);
    EXPECT_EQ(got[1].parts[0].content, c.bytes);
    EXPECT_FALSE(got[1].HasHeader("Transfer-Encoding"));
  }
}

TEST_F(UploadTest, AFileThatCannotBeReadFailsBeforeAnythingIsSent) {
  std::filesystem::create_directory(dir / "specs");
  std::filesystem::create_symlink(dir / "gone.yaml", dir / "link.yaml");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing.yaml", "open " + (dir / "missing.yaml") + ": no such file or directory"},
      {dir / "specs", "read " + (dir / "specs") + ": is a directory"},
      {dir / "link.yaml", "open " + (dir / "link.yaml") + ": no such file or directory"},
      {dir / "missing/api.yaml", "open " + (dir / "missing/api.yaml") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    const auto file = UploadFile::Open(c.path);
    ASSERT_FALSE(file.has_value()) << c.path;
    EXPECT_EQ(file.error().message, c.error);
  }
}

TEST_F(UploadTest, AFileWithoutASizeIsReadOnlyUpToItsLimit) {
  // A pipe (a process substitution) and a device have no size: they are read into memory, and
  // /dev/zero would never end.
  const auto piped = [](const std::string& bytes, std::uint64_t limit) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    auto file = UploadFile::Open(path, limit);
    ::close(ends[0]);
    return std::pair{path, std::move(file)};
  };
  const auto [over, tooLong] = piped(std::string(1001, 'x'), 1000);
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message,
            "read " + over + ": exceeds 1000 bytes, the limit for a file that is not a regular file");

  const auto device = UploadFile::Open("/dev/zero", 1024 * 1024);
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().message, "read /dev/zero: exceeds 1 MiB, the limit for a file that is not a regular file");

  const auto [at, whole] = piped(std::string(1000, 'x'), 1000);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ((*whole)->Size(), 1000u);
}

TEST_F(UploadTest, AFileChangedAfterItWasOpened) {
  const std::string bytes = "openapi: 3.0.0\n" + std::string(100 * 1024, 'x');
  const std::string path = dir / "api.yaml";

  // Removed: the open file is still whole, and sent.
  testsupport::WriteAll(path, bytes);
  auto removed = UploadFile::Open(path);
  ASSERT_TRUE(removed.has_value());
  std::filesystem::remove(path);
  const auto sent = Send(Upload("", *removed));
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  EXPECT_EQ(server.Requests().back().parts.at(0).content, bytes);

  // Grown: only the bytes it had when opened go out, as announced.
  testsupport::WriteAll(path, bytes);
  auto grown = UploadFile::Open(path);
  ASSERT_TRUE(grown.has_value());
  { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }
  ASSERT_TRUE(Send(Upload("", *grown)).has_value());
  EXPECT_EQ(server.Requests().back().parts.at(0).content, bytes);

  // Shrunk: the announced length cannot be kept; the request fails as a transport failure.
  server.ClearRequests();
  auto shrunk = UploadFile::Open(path);
  ASSERT_TRUE(shrunk.has_value());
  std::filesystem::resize_file(path, 10);
  const auto failed = Send(Upload("", *shrunk));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kit::http

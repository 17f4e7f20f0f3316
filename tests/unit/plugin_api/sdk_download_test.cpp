// The download of a job's archive: where it is stored, what is kept when the answer is no whole
// archive, the answers that are no archive at all, and where the token goes.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk_gen_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_builder.hpp"

namespace {

using namespace std::chrono_literals;
using plugin::api::sdkGen;
using testsupport::kToken;
using sdkgen_client_test::SdkGenTest;
using testsupport::Answer;
using testsupport::Bold;
using testsupport::Plain;

// getSdkFilename joins the directory and the name plus .zip, then cleans the path without looking
// at the disk. Dot segments and doubled slashes are dropped, a/.. collapses, a leading .. stays,
// and a backslash is an ordinary character. For example, directory a/../b with name api gives
// b/api.zip.
TEST(GetSdkFilename, JoinsAndCleansLexically) {
  const struct {
    const char* directory;
    const char* name;
    const char* path;
  } cases[] = {
      {"", "api", "api.zip"},          {"out/", "api", "out/api.zip"},     {"a/../b", "api", "b/api.zip"},
      {"./", "api", "api.zip"},        {"/tmp//o/./", "x", "/tmp/o/x.zip"}, {"..", "api", "../api.zip"},
      {"a\\b", "c", "a\\b/c.zip"},     {"/", "api", "/api.zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin::api::getSdkFilename(c.directory, c.name), c.path) << c.directory;
  }
}

// Archives as the service sends them: a download is stored only when it is a whole ZIP archive.
std::string Archive(const std::string& text) {
  // One-entry archive whose bytes depend on text, so archives built from different texts can be
  // told apart when read back.
  return testsupport::BuildZip({testsupport::ZipEntry::File("petstore/README.md", text)});
}

class DownloadTest : public SdkGenTest {
 protected:
  // Only the job's ID and URL are set; the download is fetched from URL.
  plugin::models::SdkGenResponse JobAt(const std::string& url) {
    plugin::models::SdkGenResponse job;
    job.Job.ID = "job-1";
    job.Job.URL = url;
    return job;
  }
  // Sorted file names in directory, used to show that no temporary or partial file is left beside
  // the archive.
  static std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::TempDir dir;
};

TEST_P(DownloadTest, StoresTheArchiveWithMode644AndTheToken) {
  // The umask is set to 022 so that the expected mode 0644 does not depend on the caller's mask,
  // and it is restored straight after the call.
  const mode_t oldMask = ::umask(022);
  server.On("GET", "/files/sdk.zip", Answer::Text(200, Archive("zip"), "application/zip"));
  // The directory out/.. is cleaned lexically to dir itself, even though out does not exist.
  const auto path = Client().DownloadSDK(JobAt(server.Url("/files/sdk.zip")), dir / "out/..", "petstore", kToken);
  ::umask(oldMask);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, dir / "petstore.zip");
  EXPECT_EQ(testsupport::ReadAll(*path), Archive("zip"));
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"petstore.zip"});
  EXPECT_EQ(server.Requests().at(0).Header("Authorization"), kToken);
}

// Replacing an existing 0600 file keeps that mode rather than applying the default mode.
TEST_P(DownloadTest, ReplacesAnExistingArchiveAndKeepsItsMode) {
  testsupport::WriteAll(dir / "api.zip", "old archive", 0600);
  server.On("GET", "/sdk.zip", Answer::Text(200, Archive("new archive")));
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), Archive("new archive"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "api.zip").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A body shorter than its Content-Length and a reset in the middle of the body must both fail.
// They leave the earlier archive's contents untouched and no extra file behind.
TEST_P(DownloadTest, ABrokenTransferKeepsTheEarlierArchiveAndLeavesNoPartialFile) {
  testsupport::WriteAll(dir / "api.zip", "old archive");
  for (const Answer& broken : {Answer::ShortBody(1000, "PK partial"),
                               Answer::Reset("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nPK partial")}) {
    server.On("GET", "/sdk.zip", broken);
    const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().message.starts_with("An unexpected error occurred.\nError: " +
                                                 std::string(testsupport::ColorsOn() ? "\x1b[0;31m[" : "[")))
        << path.error().message;
    EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), "old archive");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"api.zip"});
  }
  // The answer announces 1000 bytes but sends the 10 of PK partial, so the transport reports 990
  // bytes remaining.
  server.On("GET", "/sdk.zip", Answer::ShortBody(1000, "PK partial"));
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
  EXPECT_EQ(path.error().message, "An unexpected error occurred.\nError: " +
                                      Plain("[transfer closed with 990 bytes remaining to read]", 31));
}

// `data` gzip-encoded, in stored blocks: what a server sends as Content-Encoding: gzip.
std::string Gzip(const std::string& data) {
  // Builds a gzip member from stored deflate blocks only. It writes a fixed 10-byte header, then
  // blocks of at most 65535 bytes. Each block starts with its final flag, its length and the ones'
  // complement of that length, all little-endian. The member ends with the CRC-32 and the length
  // mod 2^32. For example, 70000 bytes become a 65535-byte block with flag 0 and a 4465-byte block
  // with flag 1.
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  const auto le = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::size_t at = 0;
  // The do-while runs once even for empty data, so an empty input still gets one empty final
  // block.
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 0xFFFF);
    out.push_back(at + n == data.size() ? 1 : 0);
    le(static_cast<std::uint32_t>(n), 2);
    le(static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  le(testsupport::Crc32(data), 4);
  le(static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

TEST_P(DownloadTest, AnAnswerThatIsNoWholeArchiveKeepsTheEarlierOne) {
  // Answers that curl takes for complete, and that are not the archive. Each comes from a server
  // of its own: a connection that held more than its answer announced is not used again.
  const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
  // SSL_CERT_FILE points at the test certificate so that the TLS server built by serve is
  // accepted.
  const testsupport::ScopedEnv trust("SSL_CERT_FILE", tls + "/cert.pem");
  std::string big;
  // The lines make big.txt well over 100,000 bytes, so the archive is large and its Gzip form
  // spans several stored blocks.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::string archive =
      testsupport::BuildZip({testsupport::ZipEntry::File("petstore/README.md", "# petstore\n"),
                             testsupport::ZipEntry::File("petstore/big.txt", big)});
  const std::string half = archive.substr(0, archive.size() / 2);
  Answer gzip = Answer::Text(200, Gzip(archive), "application/zip");
  gzip.headers.emplace_back("Content-Encoding", "gzip");
  Answer shortLength;  // the bytes beyond the announced length are never read
  // The announced length stops 40 bytes short of the archive, so the stored body loses its last 40
  // bytes. The ZIP end record, at least 22 bytes long, sits there.
  shortLength.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size() - 40) + "\r\n\r\n" + archive;
  const std::string noEnd = "it has no ZIP end record at its end";
  const struct {
    const char* what;
    bool tls;
    Answer answer;
    std::string cause;
  } cases[] = {
      {"closed without a length", false, Answer::CloseWithoutLength(half), noEnd},
      {"a length shorter than the archive", false, shortLength, noEnd},
      {"gzip-encoded, unasked", false, gzip, noEnd},
      {"TLS closed without close_notify", true, Answer::CloseWithoutLength(half), noEnd},
      {"a page, not an archive", false, Answer::Text(200, "<html>try later</html>", "text/html"), noEnd},
      {"empty", false, Answer::Text(200, "", "application/zip"), "it is too short to be a ZIP archive"},
  };
  // Builds a fresh server for each case, using the test certificate and key when secure is true.
  const auto serve = [&](bool secure) {
    return secure ? std::make_unique<testsupport::LoopbackServer>(
                        testsupport::LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"})
                  : std::make_unique<testsupport::LoopbackServer>();
  };
  testsupport::WriteAll(dir / "api.zip", "old archive");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = serve(c.tls);
    at->On("GET", "/sdk.zip", c.answer);
    const auto path = Client().DownloadSDK(JobAt(at->Url("/sdk.zip")), dir.Path(), "api", kToken);
    ASSERT_FALSE(path.has_value()) << "stored as " << *path;
    // Every answer gives the same message shape with only the cause changing; an empty body is
    // told apart as too short.
    EXPECT_EQ(path.error().message, "An unexpected error occurred.\nError: " +
                                        Plain("[the downloaded archive is broken: " + c.cause + "]", 31));
    EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), "old archive");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"api.zip"});
  }

  // Such servers deliver the whole archive all the same.
  for (const bool secure : {false, true}) {
    const auto at = serve(secure);
    at->On("GET", "/sdk.zip", Answer::CloseWithoutLength(archive));
    const auto path = Client().DownloadSDK(JobAt(at->Url("/sdk.zip")), dir.Path(), "api", kToken);
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), archive);
  }
}

// The missing directory is never created: the save fails with the open error, and the directory
// still does not exist afterwards.
TEST_P(DownloadTest, AMissingOutputDirectoryCannotBeSavedTo) {
  server.On("GET", "/sdk.zip", Answer::Text(200, "zip"));
  const std::string target = dir / "missing/api.zip";
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir / "missing", "api", kToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "Unable to save the SDK file '" + Bold(target, 34) + "':\n" +
                                      Plain("open " + target + ": no such file or directory", 37));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_P(DownloadTest, StatusRules) {
  const std::string url = server.Url("/sdk.zip");
  const std::string notComplete =
      "The SDK Gen job is not complete and is taking longer than expected.\nTry `" + Plain(url, 34) +
      "` in a few minutes.";

  // A 404 is reported as a job that does not exist, with an empty list of additional errors, and
  // the body's own message is not shown.
  server.On("GET", "/sdk.zip", Answer::Json(404, R"({"message":"no"})"));
  auto path = Client().DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_EQ(path.error().message,
            Bold("An SDK Generator error occurred. `Job does not exist`\nAdditional Errors:\n[]", 31));

  // 500 answers at once: a wrong wait would take five seconds.
  server.On("GET", "/sdk.zip", Answer::Text(500, "busy"));
  auto start = std::chrono::steady_clock::now();
  // Passing five seconds and requiring the call to finish sooner shows that a 500 gives the
  // not-complete message without waiting.
  path = Client(5s).DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(path.error().message, notComplete);

  server.On("GET", "/sdk.zip", Answer::Text(409, "not yet"));
  start = std::chrono::steady_clock::now();
  // A 409 takes at least the 50ms given to Client before it gives the same not-complete message.
  path = Client(50ms).DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(path.error().message, notComplete);
  // Three requests in all, one per answer: neither the 500 nor the 409 is asked again.
  EXPECT_EQ(server.Requests("GET", "/sdk.zip").size(), 3u);  // 409 is not asked again
  // None of these answers leaves a file in the output directory.
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_P(DownloadTest, TheJobsUrlIsShownEscaped) {
  server.On("GET", "/sdk.zip", Answer::Text(500, "busy"));
  const std::string url = server.Url("/sdk.zip") + "#\xc2\x9b" "2J";  // the fragment is never sent
  const auto path = Client().DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_EQ(path.error().message,
            "The SDK Gen job is not complete and is taking longer than expected.\nTry `" +
                Plain(server.Url("/sdk.zip") + "#\\u009b2J", 34) + "` in a few minutes.");
}

// A closed port makes the download fail as an unexpected error whose text starts with the
// transport's list, coloured only when colours are on.
TEST_P(DownloadTest, NoResponseToTheDownload) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/sdk.zip";
  const auto path = Client().DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().message.starts_with("An unexpected error occurred.\nError: " +
                                               std::string(testsupport::ColorsOn() ? "\x1b[0;31m" : "") +
                                               "[Failed to connect to 127.0.0.1 port"))
      << path.error().message;
}

// The Authorization header goes to the service's own host and its subdomains, and not to another
// host name for the same server.
TEST_P(DownloadTest, TheTokenGoesOnlyToTheServiceHostAndItsSubdomains) {
  const std::string port = std::to_string(server.Port());
  server.On("GET", "/sdk.zip", Answer::Text(200, Archive("zip")));
  // The client talks to the service as "localhost"; curl resolves localhost names itself.
  sdkGen client("http://localhost:" + port, 1, std::chrono::milliseconds(1));
  const struct {
    std::string url;
    bool token;
  } cases[] = {
      {"http://localhost:" + port + "/sdk.zip", true},
      {"http://files.localhost:" + port + "/sdk.zip", true},
      {"http://127.0.0.1:" + port + "/sdk.zip", false},       // another host
      {"http://evillocalhost:" + port + "/sdk.zip", false},   // not a subdomain (and unresolvable)
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    (void)client.DownloadSDK(JobAt(c.url), dir.Path(), "api", kToken);
    const auto got = server.Requests();
    // evillocalhost does not resolve, so no request arrives and there is no header to check.
    if (c.url.find("evil") != std::string::npos) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.url;
    EXPECT_EQ(got[0].HasHeader("Authorization"), c.token) << c.url;
  }

  // A redirect from the service's host to object storage drops the token as well.
  testsupport::LoopbackServer storage;
  storage.On("GET", "/bucket/sdk.zip", Answer::Text(200, Archive("zip from storage")));
  server.On("GET", "/redirected.zip", Answer::Redirect(302, storage.Url("/bucket/sdk.zip")));
  const auto path =
      client.DownloadSDK(JobAt("http://localhost:" + port + "/redirected.zip"), dir.Path(), "api", kToken);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(testsupport::ReadAll(*path), Archive("zip from storage"));
  EXPECT_FALSE(storage.Requests().at(0).HasHeader("Authorization"));
}

// Runs each DownloadTest once for each bool value, naming each run with ColorName.
INSTANTIATE_TEST_SUITE_P(Colors, DownloadTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

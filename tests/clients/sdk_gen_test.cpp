/*
 * Tests the sdkGen client against a local loopback server through three stages: creating a
 * generation job, polling that job's status until it settles, and downloading the finished
 * archive. A job is created from a spec URL, an uploaded file or in-memory data. Each test
 * registers canned Answers for a method and path on `server`, drives the client, and then checks
 * the recorded requests and the exact error text. Both fixtures run once with a false and once
 * with a true parameter, and ColorsOn() reports which. Expected messages are built with Bold and
 * Plain, or with the conditional escape prefix, so that they match in both runs. Polling tests
 * shrink the pause through Client(interval) and measure pacing from the server's recorded arrival
 * times.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>

#include "client_support.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_builder.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Bold;
using testsupport::Plain;
using plugin::api::sdkGen;
using testsupport::Answer;
using testsupport::kToken;

// Canned success reply for job creation. Tests read Job.ID "job-1" and Job.URL from it, and
// kStatusPath is built on the same identifier.
constexpr const char* kJob = R"({"job":{"id":"job-1","url":"http://h/sdk.zip","docs":"d"},"message":"m"})";

// Shared fixture. Its `server` records every request, together with its headers, query, multipart
// parts and arrival time, so a test can assert on what the client actually sent.
class SdkGenTest : public testsupport::ClientTest {
 protected:
  // A client whose poll interval is one `interval`.
  sdkGen Client(std::chrono::nanoseconds interval = 1ms) {
    sdkGen client(server.Url());
    // With a count of one, the given interval is the whole pause between polls. Tests pass 5s
    // where no pause may happen, so that a wrong sleep would show up as a slow test, and 30–50ms
    // where a pause must be measured.
    client.SetTimeout(1);
    client.SetTimeoutUnits(interval);
    return client;
  }
  // Measured on the server's steady clock from arrival times. It is used with EXPECT_GE to show
  // that the client slept at least one interval between two polls.
  static std::chrono::steady_clock::duration Gap(const testsupport::RecordedRequest& a,
                                                 const testsupport::RecordedRequest& b) {
    return b.receivedAt - a.receivedAt;
  }
};

TEST_P(SdkGenTest, GeneratesFromAUrl) {
  server.On("POST", "/sdkgen/api/generator/android", Answer::Json(200, kJob));
  const auto job = Client().GenerateSDKFromOpenAPIURL("pet<store>", "https://h/spec.json?a=1&b=2", "android", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "job-1");
  EXPECT_EQ(job->Job.URL, "http://h/sdk.zip");

  const auto got = server.Requests().at(0);
  EXPECT_EQ(got.Header("Authorization"), kToken);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.body,
            R"({"name":"pet\u003cstore\u003e","options":{},"swaggerUrl":"https://h/spec.json?a=1\u0026b=2"})");
}

TEST_P(SdkGenTest, UploadsAFileUnderItsGivenNameWithTheSdkNameAsQuery) {
  testsupport::TempDir dir;
  // The file name holds a space and double quotes. The recorded fileName is the raw path, while
  // the Content-Disposition header must carry the quotes backslash-escaped.
  const std::string path = dir / "api \"v1\".yaml";
  testsupport::WriteAll(path, "openapi: 3.0.0\n");
  server.On("POST", "/sdkgen/api/generator/upload/ios_swift", Answer::Json(202, kJob));

  // A name made of '&', '+' and '%' must arrive unchanged as the "name" query value. That only
  // works if the client percent-encodes each of these characters.
  const auto job = Client().GenerateSDKFromOpenAPIFile("a&b+c%d", path, "ios_swift", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "job-1");
  const auto got = server.Requests().at(0);
  EXPECT_EQ(got.Query("name"), "a&b+c%d");
  EXPECT_EQ(got.Header("Authorization"), kToken);
  ASSERT_EQ(got.parts.size(), 1u);
  EXPECT_EQ(got.parts[0].name, "file");
  EXPECT_EQ(got.parts[0].fileName, path);
  EXPECT_EQ(got.parts[0].contentDisposition,
            "form-data; name=\"file\"; filename=\"" + dir.Path() + "/api \\\"v1\\\".yaml\"");
  EXPECT_EQ(got.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(got.parts[0].content, "openapi: 3.0.0\n");
}

TEST_P(SdkGenTest, RelativeFileNamesAreSentWhole) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "specs");
  testsupport::WriteAll(dir / "specs/api.yaml", "x: 1\n");
  const auto previous = std::filesystem::current_path();
  // The relative path "./specs/api.yaml" resolves against the working directory, so the test
  // switches into the temporary directory for the call.
  std::filesystem::current_path(dir.Path());
  server.On("POST", "/sdkgen/api/generator/upload/android", Answer::Json(201, ""));
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", "./specs/api.yaml", "android", kToken);
  // The previous directory is restored before any ASSERT can return early. Otherwise later tests
  // would run inside a directory that is about to be deleted.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "");  // 201 with an empty body is still a success
  EXPECT_EQ(server.Requests().at(0).parts.at(0).fileName, "./specs/api.yaml");
}

TEST_P(SdkGenTest, AnUnreadableFileIsNeverSent) {
  // The expected text follows the "open <path>: <reason>" form. An empty request log proves the
  // file is read before anything is sent.
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", "./no/such/api.json", "android", kToken);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().message,
            "Unable to retrieve the OpenAPI definition from local file './no/such/api.json':\n"
            "open ./no/such/api.json: no such file or directory");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_P(SdkGenTest, ADirectoryIsNeverSent) {
  testsupport::TempDir dir;
  // Opening a directory succeeds here and the failure comes at the read step, hence "read ... : is
  // a directory" rather than an open error.
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", dir.Path(), "android", kToken);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().message, "Unable to retrieve the OpenAPI definition from local file '" + dir.Path() +
                                     "':\nread " + dir.Path() + ": is a directory");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_P(SdkGenTest, SendsLocalDataWithItsTypeAndEscapedPathSegments) {
  // The route is registered in encoded form. The space becomes %20 and the slash becomes %2F, so
  // "my api/v1" stays a single path segment.
  server.On("POST", "/sdkgen/api/generator/my%20api%2Fv1/server_swift", Answer::Json(200, kJob));
  const auto job = Client().GenerateSDKFromLocalData("my api/v1", "{\"openapi\":\"3.0.0\"}", "server_swift",
                                                     "text/x-yaml; charset=utf-8", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  const auto got = server.Requests().at(0);
  EXPECT_EQ(got.body, "{\"openapi\":\"3.0.0\"}");
  EXPECT_EQ(got.Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(got.Header("Authorization"), kToken);
}

// Each row maps a status and body to the exact user message. In the first row, errors are printed
// as {code field message resource} with empty fields left blank, so {"code":"c2"} becomes "{c2
// }": c2 followed by three empty fields joined by spaces. A 400 or 503 body that is not JSON falls
// back to the internal-error text, while 404 and 500 give the generic text even when a message is
// present.
TEST_P(SdkGenTest, GenerationFailuresGiveTheServiceMessages) {
  const struct {
    int status;
    const char* body;
    std::string message;
  } cases[] = {
      {400, R"({"message":"Bad spec","errors":[{"code":"c1","field":"f1","message":"m1","resource":"r1"},{"code":"c2"}]})",
       "There was an error parsing the OpenAPI:\n" + Bold("Bad spec", 31) +
           "\nList of errors returned:\n[{c1 f1 m1 r1} {c2   }]"},
      {400, "<html>", "An internal error has occurred."},
      {401, R"({"message":"token expired"})", "Unable to generate the SDK\nError: " + Bold("token expired", 31)},
      {403, R"({"message":"forbidden"})", "Unable to generate the SDK\nError: " + Bold("forbidden", 31)},
      {502, R"({"message":"gateway"})", "Unable to generate the SDK\nError: " + Bold("gateway", 31)},
      {503, "", "An internal error has occurred."},
      {404, R"({"message":"x"})", "An unexpected error occurred."},
      {500, R"({"message":"x"})", "An unexpected error occurred."},
  };
  // Both the URL route and the local-data route answer alike, so each row checks that the two
  // creation methods map statuses to the same messages.
  for (const auto& c : cases) {
    server.On("POST", "/sdkgen/api/generator/android", Answer::Json(c.status, c.body));
    server.On("POST", "/sdkgen/api/generator/api/android", Answer::Json(c.status, c.body));
    const auto byUrl = Client().GenerateSDKFromOpenAPIURL("api", "https://h/s.json", "android", kToken);
    ASSERT_FALSE(byUrl.has_value()) << c.status;
    EXPECT_EQ(byUrl.error().message, c.message) << c.status << " " << c.body;
    const auto byData = Client().GenerateSDKFromLocalData("api", "{}", "android", "application/json", kToken);
    ASSERT_FALSE(byData.has_value());
    EXPECT_EQ(byData.error().message, c.message);
  }
}

TEST_P(SdkGenTest, NoResponseToAGenerationRequest) {
  // ClosedPort() gives a port with nothing listening, so every request fails before any answer.
  // The expected texts are pinned exactly as each method produces them.
  sdkGen client("http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()));
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "api.json", "{}");
  EXPECT_EQ(client.GenerateSDKFromOpenAPIURL("api", "https://h/s.json", "android", kToken).error().message,
            "An unexpected error occurred");
  EXPECT_EQ(client.GenerateSDKFromOpenAPIFile("api", dir / "api.json", "android", kToken).error().message,
            "An unexpected error occurred.");
  EXPECT_EQ(client.GenerateSDKFromLocalData("api", "{}", "android", "application/json", kToken).error().message,
            "An unexpected error occurred.");
}

TEST_P(SdkGenTest, AGenerationRequestIsNeverSentTwice) {
  // The connection an earlier request left open dies once the request has gone out: the job may
  // exist by then, so the request fails rather than go out again.
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "api.json", "{}");
  // This answer keeps its connection open. Sending `earlier` each round leaves a live pooled
  // connection that the next POST may reuse.
  server.On("GET", "/v2/info", Answer::Text(200, "keeps its connection open"));
  kit::http::Request earlier;
  earlier.url = server.Url("/v2/info");
  auto client = Client();
  const struct {
    const char* path;
    std::function<support::Expected<plugin::models::SdkGenResponse>()> send;
  } cases[] = {
      {"/sdkgen/api/generator/android",
       [&] { return client.GenerateSDKFromOpenAPIURL("api", "https://h/s.json", "android", kToken); }},
      {"/sdkgen/api/generator/upload/android",
       [&] { return client.GenerateSDKFromOpenAPIFile("api", dir / "api.json", "android", kToken); }},
      {"/sdkgen/api/generator/api/android",
       [&] { return client.GenerateSDKFromLocalData("api", "{}", "android", "application/json", kToken); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.On("POST", c.path, Answer::EmptyReply());  // reads the request, then closes
    // The connection is primed afresh for every case, because the previous case's EmptyReply
    // closed the one before.
    ASSERT_TRUE(kit::http::Send(earlier).has_value());
    const auto job = c.send();
    ASSERT_FALSE(job.has_value());
    // Exactly one recorded POST shows that the client did not resend the request on a new
    // connection after the reply was lost.
    EXPECT_EQ(server.Requests("POST", c.path).size(), 1u);
  }
}

// --- waiting for the job ---

constexpr const char* kStatusPath = "/sdkgen/api/generator/job-1/status";

// Builds a 200 JSON status body. For example, Status("FAILED") yields
// {"status":"FAILED","messages":[]}; a second argument replaces the messages array verbatim.
Answer Status(const std::string& status, const std::string& messages = "[]") {
  return Answer::Json(200, R"({"status":")" + status + R"(","messages":)" + messages + "}");
}

TEST_P(SdkGenTest, AFinishedJobEndsTheWaitAtOnce) {
  server.On("GET", kStatusPath, Status("FINISHED"));
  const auto start = std::chrono::steady_clock::now();
  // A wrong wait would take five seconds.
  EXPECT_TRUE(Client(5s).WaitForSDKJobToFinish("job-1", kToken).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // One poll only: FINISHED is accepted from the very first answer.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), kToken);
}

TEST_P(SdkGenTest, WorkingStatesArePolledOncePerInterval) {
  // The answers are served in turn. Three working states come before FINISHED, which gives four
  // polls and three gaps to check.
  server.On("GET", kStatusPath,
            {Status("NOT_STARTED"), Status("VALIDATING_SPEC"), Status("RUNNING"), Status("FINISHED")});
  EXPECT_TRUE(Client(30ms).WaitForSDKJobToFinish("job-1", kToken).has_value());
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 4u);
  // Every gap must be at least one interval, so the client sleeps after each working state,
  // including NOT_STARTED and VALIDATING_SPEC.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GE(Gap(got[i - 1], got[i]), 30ms);
}

TEST_P(SdkGenTest, TwentyWorkingAnswersEndTheWaitWithoutATwentyFirstPoll) {
  server.On("GET", kStatusPath, Status("RUNNING"));
  // A job that stays RUNNING does not produce an error. After exactly 20 polls the wait ends
  // successfully, and no 21st request is sent.
  EXPECT_TRUE(Client().WaitForSDKJobToFinish("job-1", kToken).has_value());
  EXPECT_EQ(server.Requests().size(), 20u);
}

// The rows show several rules. FAILED prints every message as [{a} {b}], while VALIDATION_FAILED
// prints only the first message, or nothing when there are none. NONEXISTENT has its own text, and
// any 404 means the job does not exist whatever its body says. A 200 that is not JSON, or a 500
// with an empty body, gives "Generation Error".
TEST_P(SdkGenTest, JobOutcomesAndBrokenStatusAnswers) {
  const struct {
    std::vector<Answer> answers;
    std::string message;
  } cases[] = {
      {{Status("FAILED", R"([{"message":"a"},{"message":"b"}])")}, "Generation Failed.\n[{a} {b}]"},
      {{Status("FAILED")}, "Generation Failed.\n[]"},
      {{Status("VALIDATION_FAILED", R"([{"message":"bad ref"},{"message":"x"}])")},
       "The OpenAPI specification is not valid.\nbad ref"},
      {{Status("VALIDATION_FAILED")}, "The OpenAPI specification is not valid.\n"},
      {{Status("NONEXISTENT")}, "Internal error, try again"},
      {{Answer::Json(404, R"({"status":"FINISHED"})")}, "SDKJob " + Bold("job-1", 34) + " does not exist."},
      {{Answer::Text(404, "gone")}, "SDKJob " + Bold("job-1", 34) + " does not exist."},
      {{Answer::Text(200, "<html>")}, "Generation Error"},
      {{Answer::Text(500, "")}, "Generation Error"},
      // The non-JSON answer leaves the earlier poll's messages and state in the shared record.
      {{Status("RUNNING", R"([{"message":"first"},{"message":"second"}])"), Answer::Text(200, "<html>")},
       "Generation Error\nfirst"},
  };
  for (const auto& c : cases) {
    server.On("GET", kStatusPath, c.answers);
    // Clearing the log keeps each row's request history separate. Registering the row's answers
    // replaces the previous row's sequence on the same path.
    server.ClearRequests();
    const auto status = Client().WaitForSDKJobToFinish("job-1", kToken);
    ASSERT_FALSE(status.has_value()) << c.message;
    EXPECT_EQ(status.error().message, c.message);
  }
}

TEST_P(SdkGenTest, TheServicesTextIsShownEscaped) {
  server.On("POST", "/sdkgen/api/generator/android",
            {Answer::Json(400, R"({"message":"\u001b]0;pwned\u0007","errors":[{"code":"\u009b2J"}]})"),
             Answer::Json(401, R"({"message":"\u001b[2Jexpired"})")});
  auto job = Client().GenerateSDKFromOpenAPIURL("api", "https://h/s.json", "android", kToken);
  EXPECT_EQ(job.error().message, "There was an error parsing the OpenAPI:\n" + Bold("\\x1b]0;pwned\\x07", 31) +
                                     "\nList of errors returned:\n[{\\u009b2J   }]");
  job = Client().GenerateSDKFromOpenAPIURL("api", "https://h/s.json", "android", kToken);
  EXPECT_EQ(job.error().message, "Unable to generate the SDK\nError: " + Bold("\\x1b[2Jexpired", 31));

  const struct {
    Answer answer;
    std::string message;
  } cases[] = {
      {Status("FAILED", R"([{"message":"\u001b[2Ja"},{"message":"b\r"}])"),
       "Generation Failed.\n[{\\x1b[2Ja} {b\\x0d}]"},
      {Status("VALIDATION_FAILED", R"([{"message":"bad\u001b[8m"}])"),
       "The OpenAPI specification is not valid.\nbad\\x1b[8m"},
      {Status("RUNNING", R"([{"message":"\u001b[2Jlost"}])"), "Generation Error\n\\x1b[2Jlost"},
  };
  for (const auto& c : cases) {
    // The last case's message stays from a working poll when the next answer does not decode.
    server.On("GET", kStatusPath, {c.answer, Answer::Text(200, "<html>")});
    EXPECT_EQ(Client().WaitForSDKJobToFinish("job-1", kToken).error().message, c.message);
  }

  // The job's identifier comes from the service too.
  const std::string hostileJob = "job\x1b]0;pwned\x07";
  // The route is registered under the escaped identifier, so the status request reaches it. The
  // error message then has to show the identifier with its control bytes escaped.
  server.On("GET", "/sdkgen/api/generator/" + kit::http::EscapePathSegment(hostileJob) + "/status",
            Answer::Text(404, "gone"));
  EXPECT_EQ(Client().WaitForSDKJobToFinish(hostileJob, kToken).error().message,
            "SDKJob " + Bold("job\\x1b]0;pwned\\x07", 34) + " does not exist.");
}

TEST_P(SdkGenTest, AStaleWorkingStateWaitsOneIntervalBeforeTheDecodeFailure) {
  server.On("GET", kStatusPath, {Status("RUNNING"), Answer::Text(200, "not json")});
  // The first answer is RUNNING and the second is not JSON. The failed decode leaves the RUNNING
  // state in place, so the client sleeps one more 40ms interval before it reports the error.
  const auto status = Client(40ms).WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Generation Error");
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  // The pause is measured from the second request's arrival to the return of the wait. That puts
  // the sleep after the broken answer, not only before it.
  EXPECT_GE(std::chrono::steady_clock::now() - got[1].receivedAt, 40ms);
}

TEST_P(SdkGenTest, PollsThatSayNothingAreBoundedAndPaced) {
  // Unknown states neither count nor settle the job; they are paced like the others.
  server.On("GET", kStatusPath, {Status("PAUSED"), Status(""), Status("FINISHED")});
  EXPECT_TRUE(Client(30ms).WaitForSDKJobToFinish("job-1", kToken).has_value());
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  // PAUSED and an empty status are both paced by one interval, just like known working states.
  EXPECT_GE(Gap(got[0], got[1]), 30ms);
  EXPECT_GE(Gap(got[1], got[2]), 30ms);

  server.ClearRequests();
  // A 500 on every poll uses up the 20-poll bound. The error then carries "unexpected status code
  // 500" under the job identifier.
  server.On("GET", kStatusPath, Answer::Json(500, R"({"message":"busy"})"));
  auto status = Client().WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
                                        Plain("[unexpected status code 500]", 37));
  EXPECT_EQ(server.Requests().size(), 20u);

  server.ClearRequests();
  // An unknown state that never changes also reaches the bound. Unlike RUNNING, which ends
  // successfully, it ends in an error naming the state it saw.
  server.On("GET", kStatusPath, Status("PAUSED"));
  status = Client().WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
                                        Plain("[unexpected job status \"PAUSED\"]", 37));
}

TEST_P(SdkGenTest, AnUnreachableServiceEndsTheWaitAfterTheBound) {
  const int port = testsupport::ClosedPort();
  // The constructor here takes the count and interval directly, so the whole bound of polls
  // against the closed port passes quickly.
  sdkGen client("http://127.0.0.1:" + std::to_string(port), 1, 1ms);
  const auto status = client.WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  // Only a prefix is compared, because the connection error text continues with details that vary
  // by system. When colors are on, Plain opens with its escape sequence before the bracket.
  const std::string prefix =
      "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
      (testsupport::ColorsOn() ? "\x1b[0;37m" : "") + "[Failed to connect to 127.0.0.1 port " + std::to_string(port);
  EXPECT_TRUE(status.error().message.starts_with(prefix)) << status.error().message;
}

TEST_P(SdkGenTest, JobIdentifiersCannotClimbOutOfTheStatusPath) {
  // The "../../admin" identifier reaches the server as ..%2F..%2Fadmin, a single segment under
  // /sdkgen/api/generator. It cannot climb to another path.
  server.On("GET", "/sdkgen/api/generator/..%2F..%2Fadmin/status", Status("FINISHED"));
  EXPECT_TRUE(Client().WaitForSDKJobToFinish("../../admin", kToken).has_value());
}

// --- downloading ---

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
    // The name gets ".zip" and is joined to the directory, and then the path is cleaned lexically.
    // An empty directory or "./" gives the bare name, "a/../b" becomes "b", a leading ".." is
    // kept, and a backslash is an ordinary character rather than a separator.
    EXPECT_EQ(plugin::api::getSdkFilename(c.directory, c.name), c.path) << c.directory;
  }
}

// Archives as the service sends them: a download is stored only when it is a whole ZIP archive.
std::string Archive(const std::string& text) {
  // The archive holds a single entry. Assertions rebuild it with the same text and compare bytes,
  // so they rely on BuildZip giving equal output for equal input.
  return testsupport::BuildZip({testsupport::ZipEntry::File("petstore/README.md", text)});
}

// Each download test gets its own fresh TempDir. JobAt fills only the ID and URL, which is all
// DownloadSDK is given here.
class DownloadTest : public SdkGenTest {
 protected:
  plugin::models::SdkGenResponse JobAt(const std::string& url) {
    plugin::models::SdkGenResponse job;
    job.Job.ID = "job-1";
    job.Job.URL = url;
    return job;
  }
  // The sorted file names let tests assert that no temporary or partial file was left next to the
  // archive.
  static std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::TempDir dir;
};

TEST_P(DownloadTest, StoresTheArchiveWithMode644AndTheToken) {
  // A 022 umask makes 0644 the expected mode for a newly created file. The old mask is restored
  // before the ASSERTs, so an early return cannot leave it changed.
  const mode_t oldMask = ::umask(022);
  server.On("GET", "/files/sdk.zip", Answer::Text(200, Archive("zip"), "application/zip"));
  // "out/.." is cleaned lexically to the temporary directory itself. The "out" directory never
  // exists, yet the archive still lands at dir/petstore.zip.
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

TEST_P(DownloadTest, ReplacesAnExistingArchiveAndKeepsItsMode) {
  // The existing file is 0600, and after the replacement it is still 0600. Replacing an archive
  // therefore keeps the earlier file's permissions rather than applying the umask default.
  testsupport::WriteAll(dir / "api.zip", "old archive", 0600);
  server.On("GET", "/sdk.zip", Answer::Text(200, Archive("new archive")));
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), Archive("new archive"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "api.zip").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_P(DownloadTest, ABrokenTransferKeepsTheEarlierArchiveAndLeavesNoPartialFile) {
  testsupport::WriteAll(dir / "api.zip", "old archive");
  // Both answers announce 1000 bytes and deliver the 10-byte "PK partial". One closes early and
  // the other resets the connection.
  for (const Answer& broken : {Answer::ShortBody(1000, "PK partial"),
                               Answer::Reset("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nPK partial")}) {
    server.On("GET", "/sdk.zip", broken);
    const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().message.starts_with("An unexpected error occurred.\nError: " +
                                                 std::string(testsupport::ColorsOn() ? "\x1b[0;31m[" : "[")))
        << path.error().message;
    EXPECT_EQ(testsupport::ReadAll(dir / "api.zip"), "old archive");
    // Only the earlier archive remains: the failed transfer's bytes never replace it, and no
    // leftover file stays behind.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"api.zip"});
  }
  server.On("GET", "/sdk.zip", Answer::ShortBody(1000, "PK partial"));
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir.Path(), "api", kToken);
  // The gap is 1000 announced bytes minus 10 delivered, which gives the 990 in curl's message.
  EXPECT_EQ(path.error().message, "An unexpected error occurred.\nError: " +
                                      Plain("[transfer closed with 990 bytes remaining to read]", 31));
}

// `data` gzip-encoded, in stored blocks: what a server sends as Content-Encoding: gzip.
std::string Gzip(const std::string& data) {
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  // Appends the low `bytes` bytes of `value` in little-endian order. It is used for block lengths
  // and for the trailer.
  const auto le = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::size_t at = 0;
  // The do-while always emits at least one block, so empty data still produces a single final
  // stored block of length zero.
  do {
    // A stored block holds at most 65535 bytes. For 70000 bytes of data, the first block carries
    // 65535 and the second carries 4465.
    const std::size_t n = std::min<std::size_t>(data.size() - at, 0xFFFF);
    // The flag byte is 1 only on the last block, which tells the reader where the stream ends.
    out.push_back(at + n == data.size() ? 1 : 0);
    le(static_cast<std::uint32_t>(n), 2);
    // Each length is followed by its ones' complement as a check. For n = 1, the two bytes written
    // are 0xFE then 0xFF.
    le(static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  // The gzip trailer is the CRC-32 of the uncompressed data followed by its size modulo 2^32.
  le(testsupport::Crc32(data), 4);
  le(static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

TEST_P(DownloadTest, AnAnswerThatIsNoWholeArchiveKeepsTheEarlierOne) {
  // Answers that curl takes for complete, and that are not the archive. Each comes from a server
  // of its own: a connection that held more than its answer announced is not used again.
  const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
  // Curl trusts the loopback TLS server's certificate through SSL_CERT_FILE while this scope
  // lasts.
  const testsupport::ScopedEnv trust("SSL_CERT_FILE", tls + "/cert.pem");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::string archive =
      testsupport::BuildZip({testsupport::ZipEntry::File("petstore/README.md", "# petstore\n"),
                             testsupport::ZipEntry::File("petstore/big.txt", big)});
  // The ZIP end record sits at the very end of an archive, so the first half lacks it.
  const std::string half = archive.substr(0, archive.size() / 2);
  // The client does not ask for gzip. The compressed bytes are therefore stored as received, and
  // they do not end with a ZIP end record.
  Answer gzip = Answer::Text(200, Gzip(archive), "application/zip");
  gzip.headers.emplace_back("Content-Encoding", "gzip");
  Answer shortLength;  // the bytes beyond the announced length are never read
  // Curl stops reading at the announced length. The final 40 bytes, which include the end record,
  // are dropped, yet the transfer looks complete.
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
  const auto serve = [&](bool secure) {
    return secure ? std::make_unique<testsupport::LoopbackServer>(
                        testsupport::LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"})
                  : std::make_unique<testsupport::LoopbackServer>();
  };
  testsupport::WriteAll(dir / "api.zip", "old archive");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server for each case keeps an over-long answer from tainting a connection that a
    // later case would reuse.
    const auto at = serve(c.tls);
    at->On("GET", "/sdk.zip", c.answer);
    const auto path = Client().DownloadSDK(JobAt(at->Url("/sdk.zip")), dir.Path(), "api", kToken);
    // `*path` is printed only when the assertion fails, which happens exactly when a path was
    // returned.
    ASSERT_FALSE(path.has_value()) << "stored as " << *path;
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

TEST_P(DownloadTest, AMissingOutputDirectoryCannotBeSavedTo) {
  server.On("GET", "/sdk.zip", Answer::Text(200, "zip"));
  const std::string target = dir / "missing/api.zip";
  const auto path = Client().DownloadSDK(JobAt(server.Url("/sdk.zip")), dir / "missing", "api", kToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "Unable to save the SDK file '" + Bold(target, 34) + "':\n" +
                                      Plain("open " + target + ": no such file or directory", 37));
  // The failed save must not create the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The three answers are checked in turn. A 404 gives the job-does-not-exist text with an empty
// list of additional errors. A 500 returns the not-complete message at once. A 409 waits one
// interval and then returns the same message.
TEST_P(DownloadTest, StatusRules) {
  const std::string url = server.Url("/sdk.zip");
  const std::string notComplete =
      "The SDK Gen job is not complete and is taking longer than expected.\nTry `" + Plain(url, 34) +
      "` in a few minutes.";

  server.On("GET", "/sdk.zip", Answer::Json(404, R"({"message":"no"})"));
  auto path = Client().DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_EQ(path.error().message,
            Bold("An SDK Generator error occurred. `Job does not exist`\nAdditional Errors:\n[]", 31));

  // 500 answers at once: a wrong wait would take five seconds.
  server.On("GET", "/sdk.zip", Answer::Text(500, "busy"));
  auto start = std::chrono::steady_clock::now();
  path = Client(5s).DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(path.error().message, notComplete);

  server.On("GET", "/sdk.zip", Answer::Text(409, "not yet"));
  start = std::chrono::steady_clock::now();
  path = Client(50ms).DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(path.error().message, notComplete);
  // Three GETs in total means one per answer: the 404, the 500 and the 409 are each requested once
  // and never retried.
  EXPECT_EQ(server.Requests("GET", "/sdk.zip").size(), 3u);  // 409 is not asked again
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

TEST_P(DownloadTest, NoResponseToTheDownload) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/sdk.zip";
  const auto path = Client().DownloadSDK(JobAt(url), dir.Path(), "api", kToken);
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().message.starts_with("An unexpected error occurred.\nError: " +
                                               std::string(testsupport::ColorsOn() ? "\x1b[0;31m" : "") +
                                               "[Failed to connect to 127.0.0.1 port"))
      << path.error().message;
}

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
    // "evillocalhost" does not resolve, so no request arrives and only the absence of traffic can
    // be checked.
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

// ::testing::Bool() runs every SdkGenTest and DownloadTest case twice, once with false and once
// with true, and ColorName names each run.
INSTANTIATE_TEST_SUITE_P(Colors, SdkGenTest, ::testing::Bool(), testsupport::ColorName);
INSTANTIATE_TEST_SUITE_P(Colors, DownloadTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

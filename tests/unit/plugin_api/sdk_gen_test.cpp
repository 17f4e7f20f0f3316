/*
 * Drives the SDK generation client against the fixture's loopback server and checks three things:
 * the requests each of the three submission methods sends, how service failures become messages,
 * and how WaitForSDKJobToFinish polls the job's status path. Each test registers answers with
 * server.On for a method and path, calls the client, then reads server.Requests() to see what went
 * out and when. A list of answers is handed out one per request. Status builds the JSON status
 * answers the wait tests share, and Gap measures recorded polls against the interval that the
 * fixture's Client sets. Every test runs once for each Bool value of the Colors instantiation.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>

#include "sdk_gen_fixture.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_builder.hpp"

namespace {

using namespace std::chrono_literals;
using plugin::api::sdkGen;
using sdkgen_client_test::kJob;
using testsupport::kToken;
using sdkgen_client_test::SdkGenTest;
using testsupport::Answer;
using testsupport::Bold;
using testsupport::Plain;

TEST_P(SdkGenTest, GeneratesFromAUrl) {
  server.On("POST", "/sdkgen/api/generator/android", Answer::Json(200, kJob));
  // Both arguments carry characters that the JSON encoding must escape, and the URL also carries a
  // query string that must arrive unchanged.
  const auto job = Client().GenerateSDKFromOpenAPIURL("pet<store>", "https://h/spec.json?a=1&b=2", "android", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "job-1");
  EXPECT_EQ(job->Job.URL, "http://h/sdk.zip");

  // at(0) throws if nothing was recorded, so a request that never arrived fails the test instead
  // of reading out of range.
  const auto got = server.Requests().at(0);
  EXPECT_EQ(got.Header("Authorization"), kToken);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.body,
            R"({"name":"pet\u003cstore\u003e","options":{},"swaggerUrl":"https://h/spec.json?a=1\u0026b=2"})");
}

// The platform goes in the upload path and the SDK name goes in the query. The file travels as a
// single multipart part named "file".
TEST_P(SdkGenTest, UploadsAFileUnderItsGivenNameWithTheSdkNameAsQuery) {
  testsupport::TempDir dir;
  const std::string path = dir / "api \"v1\".yaml";
  testsupport::WriteAll(path, "openapi: 3.0.0\n");
  server.On("POST", "/sdkgen/api/generator/upload/ios_swift", Answer::Json(202, kJob));

  const auto job = Client().GenerateSDKFromOpenAPIFile("a&b+c%d", path, "ios_swift", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "job-1");
  const auto got = server.Requests().at(0);
  // The characters '&', '+' and '%' must reach the server as one whole name value, not split the
  // query or turn into other characters.
  EXPECT_EQ(got.Query("name"), "a&b+c%d");
  EXPECT_EQ(got.Header("Authorization"), kToken);
  ASSERT_EQ(got.parts.size(), 1u);
  EXPECT_EQ(got.parts[0].name, "file");
  // The part's file name is the path exactly as the caller gave it, not just its last component.
  EXPECT_EQ(got.parts[0].fileName, path);
  // Inside Content-Disposition each double quote of the file name is escaped with a backslash, so
  // api "v1".yaml becomes api \"v1\".yaml.
  EXPECT_EQ(got.parts[0].contentDisposition,
            "form-data; name=\"file\"; filename=\"" + dir.Path() + "/api \\\"v1\\\".yaml\"");
  EXPECT_EQ(got.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(got.parts[0].content, "openapi: 3.0.0\n");
}

// The working directory moves into the temporary folder so that the relative path resolves. It is
// restored before any assertion, so a failing ASSERT cannot leave the process inside a folder that
// is about to be deleted.
TEST_P(SdkGenTest, RelativeFileNamesAreSentWhole) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "specs");
  testsupport::WriteAll(dir / "specs/api.yaml", "x: 1\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // The answer is 201 with an empty body, which the test expects to decode into an empty job and
  // not into an error.
  server.On("POST", "/sdkgen/api/generator/upload/android", Answer::Json(201, ""));
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", "./specs/api.yaml", "android", kToken);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->Job.ID, "");  // 201 with an empty body is still a success
  EXPECT_EQ(server.Requests().at(0).parts.at(0).fileName, "./specs/api.yaml");
}

// When the file cannot be opened, the call fails before any connection is made. The message quotes
// the path, then gives the open error on its own line.
TEST_P(SdkGenTest, AnUnreadableFileIsNeverSent) {
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", "./no/such/api.json", "android", kToken);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().message,
            "Unable to retrieve the OpenAPI definition from local file './no/such/api.json':\n"
            "open ./no/such/api.json: no such file or directory");
  EXPECT_TRUE(server.Requests().empty());
}

// A directory opens but cannot be read, so its error names the read rather than the open, and
// again nothing is sent.
TEST_P(SdkGenTest, ADirectoryIsNeverSent) {
  testsupport::TempDir dir;
  const auto job = Client().GenerateSDKFromOpenAPIFile("api", dir.Path(), "android", kToken);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().message, "Unable to retrieve the OpenAPI definition from local file '" + dir.Path() +
                                     "':\nread " + dir.Path() + ": is a directory");
  EXPECT_TRUE(server.Requests().empty());
}

// The SDK name becomes a single escaped path segment: the space turns into %20 and the slash into
// %2F. The body goes out byte for byte with the caller's content type.
TEST_P(SdkGenTest, SendsLocalDataWithItsTypeAndEscapedPathSegments) {
  server.On("POST", "/sdkgen/api/generator/my%20api%2Fv1/server_swift", Answer::Json(200, kJob));
  const auto job = Client().GenerateSDKFromLocalData("my api/v1", "{\"openapi\":\"3.0.0\"}", "server_swift",
                                                     "text/x-yaml; charset=utf-8", kToken);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  const auto got = server.Requests().at(0);
  EXPECT_EQ(got.body, "{\"openapi\":\"3.0.0\"}");
  EXPECT_EQ(got.Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(got.Header("Authorization"), kToken);
}

// Each row maps a status and body to the message the client must give. A 400 with a JSON body
// lists every error as {code field message resource}, with absent fields left empty, so
// {"code":"c2"} prints as "{c2   }". Bodies that are not JSON, like the 400 "<html>" and the empty
// 503, give the internal-error text.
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
  // The URL method and the local-data method post to different paths, so each round sets this
  // case's answer on both before calling each method once.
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

// ClosedPort leaves nothing listening, so every call fails at connection time. Only the URL
// method's message lacks the final period that the other two have.
TEST_P(SdkGenTest, NoResponseToAGenerationRequest) {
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
  // This answer leaves the connection open after replying, so a later request on the same client
  // machinery can find it still there.
  server.On("GET", "/v2/info", Answer::Text(200, "keeps its connection open"));
  kit::http::Request earlier;
  earlier.url = server.Url("/v2/info");
  // One client serves all three cases, because the lambdas capture it by reference.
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
    // The server reads the whole POST and then closes without answering.
    server.On("POST", c.path, Answer::EmptyReply());  // reads the request, then closes
    // This is sent again before every case so that each POST meets a connection that an earlier
    // request left open.
    ASSERT_TRUE(kit::http::Send(earlier).has_value());
    const auto job = c.send();
    ASSERT_FALSE(job.has_value());
    // Exactly one POST may be recorded for the path: one that went out twice would show up as two.
    EXPECT_EQ(server.Requests("POST", c.path).size(), 1u);
  }
}

// --- waiting for the job ---

constexpr const char* kStatusPath = "/sdkgen/api/generator/job-1/status";

// Builds a 200 JSON status answer. For example, Status("FAILED") gives
// {"status":"FAILED","messages":[]}, and a messages argument replaces the empty array verbatim.
Answer Status(const std::string& status, const std::string& messages = "[]") {
  return Answer::Json(200, R"({"status":")" + status + R"(","messages":)" + messages + "}");
}

// The interval is five seconds here, so any sleep before the first poll's FINISHED would break the
// time bound below.
TEST_P(SdkGenTest, AFinishedJobEndsTheWaitAtOnce) {
  server.On("GET", kStatusPath, Status("FINISHED"));
  const auto start = std::chrono::steady_clock::now();
  // A wrong wait would take five seconds.
  EXPECT_TRUE(Client(5s).WaitForSDKJobToFinish("job-1", kToken).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), kToken);
}

// The four answers are handed out in order, one per poll. Each gap between consecutive polls must
// be at least the 30 ms interval.
TEST_P(SdkGenTest, WorkingStatesArePolledOncePerInterval) {
  server.On("GET", kStatusPath,
            {Status("NOT_STARTED"), Status("VALIDATING_SPEC"), Status("RUNNING"), Status("FINISHED")});
  EXPECT_TRUE(Client(30ms).WaitForSDKJobToFinish("job-1", kToken).has_value());
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GE(Gap(got[i - 1], got[i]), 30ms);
}

// Twenty RUNNING answers in a row end the wait with success, after exactly twenty requests.
TEST_P(SdkGenTest, TwentyWorkingAnswersEndTheWaitWithoutATwentyFirstPoll) {
  server.On("GET", kStatusPath, Status("RUNNING"));
  EXPECT_TRUE(Client().WaitForSDKJobToFinish("job-1", kToken).has_value());
  EXPECT_EQ(server.Requests().size(), 20u);
}

// FAILED prints every message as [{a} {b}]. VALIDATION_FAILED prints only the first message, or
// nothing after the newline when the list is empty. A 404 means the job is missing even if its
// body says FINISHED. The last row's undecodable answer reports the first message of the earlier
// RUNNING poll.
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
    // Requests are cleared before each case, because the server records requests across cases
    // within this one test.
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
  // Every case answers a working or settled status first, then HTML. The settled cases end on
  // their first answer, and only RUNNING goes on to the undecodable one.
  for (const auto& c : cases) {
    // The last case's message stays from a working poll when the next answer does not decode.
    server.On("GET", kStatusPath, {c.answer, Answer::Text(200, "<html>")});
    EXPECT_EQ(Client().WaitForSDKJobToFinish("job-1", kToken).error().message, c.message);
  }

  // The job's identifier comes from the service too.
  const std::string hostileJob = "job\x1b]0;pwned\x07";
  // The route is registered under the escaped segment that the client must build from the raw
  // identifier. The message then shows the identifier with its control characters escaped.
  server.On("GET", "/sdkgen/api/generator/" + kit::http::EscapePathSegment(hostileJob) + "/status",
            Answer::Text(404, "gone"));
  EXPECT_EQ(Client().WaitForSDKJobToFinish(hostileJob, kToken).error().message,
            "SDKJob " + Bold("job\\x1b]0;pwned\\x07", 34) + " does not exist.");
}

// Measured from the arrival of the undecodable second answer, at least one 40 ms interval passes
// before the wait returns its error.
TEST_P(SdkGenTest, AStaleWorkingStateWaitsOneIntervalBeforeTheDecodeFailure) {
  server.On("GET", kStatusPath, {Status("RUNNING"), Answer::Text(200, "not json")});
  const auto status = Client(40ms).WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Generation Error");
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - got[1].receivedAt, 40ms);
}

// Pacing holds for unknown states too: each of the three polls is at least 30 ms after the one
// before.
TEST_P(SdkGenTest, PollsThatSayNothingAreBoundedAndPaced) {
  // Unknown states neither count nor settle the job; they are paced like the others.
  server.On("GET", kStatusPath, {Status("PAUSED"), Status(""), Status("FINISHED")});
  EXPECT_TRUE(Client(30ms).WaitForSDKJobToFinish("job-1", kToken).has_value());
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GE(Gap(got[0], got[1]), 30ms);
  EXPECT_GE(Gap(got[1], got[2]), 30ms);

  server.ClearRequests();
  server.On("GET", kStatusPath, Answer::Json(500, R"({"message":"busy"})"));
  auto status = Client().WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
                                        Plain("[unexpected status code 500]", 37));
  // A 500 answer does not end the wait early. It is polled up to the same bound of twenty as
  // working states, and the message then reports the last status code.
  EXPECT_EQ(server.Requests().size(), 20u);

  server.ClearRequests();
  // A state that only ever answers PAUSED also ends with an error once the polls run out. The
  // error names the unexpected state in quotes.
  server.On("GET", kStatusPath, Status("PAUSED"));
  status = Client().WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
                                        Plain("[unexpected job status \"PAUSED\"]", 37));
}

// The constructor takes the timeout count and unit directly, as the fixture's Client sets them, so
// the bound of polls passes within milliseconds.
TEST_P(SdkGenTest, AnUnreachableServiceEndsTheWaitAfterTheBound) {
  const int port = testsupport::ClosedPort();
  sdkGen client("http://127.0.0.1:" + std::to_string(port), 1, 1ms);
  const auto status = client.WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(status.has_value());
  // Only a prefix is compared, since the text of the connection error after the port is not fixed.
  // With colors on, the Plain part starts with the color prefix string.
  const std::string prefix =
      "Unable to check status of SDK generation job: " + Bold("job-1", 34) + "\n" +
      (testsupport::ColorsOn() ? "\x1b[0;37m" : "") + "[Failed to connect to 127.0.0.1 port " + std::to_string(port);
  EXPECT_TRUE(status.error().message.starts_with(prefix)) << status.error().message;
}

// The identifier becomes a single segment, ..%2F..%2Fadmin, so the server sees the status path of
// a job with that odd name and nothing above it.
TEST_P(SdkGenTest, JobIdentifiersCannotClimbOutOfTheStatusPath) {
  server.On("GET", "/sdkgen/api/generator/..%2F..%2Fadmin/status", Status("FINISHED"));
  EXPECT_TRUE(Client().WaitForSDKJobToFinish("../../admin", kToken).has_value());
}

// ColorName gives each of the two Bool instances its test name.
INSTANTIATE_TEST_SUITE_P(Colors, SdkGenTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

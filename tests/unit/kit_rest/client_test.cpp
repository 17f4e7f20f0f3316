// Sending with the REST client against a loopback server: defaults, every outcome of Do.
#include "kit/rest/client.hpp"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace kit::rest {
namespace {

// Decode target for the tests; the Binding below maps its members to the JSON keys "name" and
// "age", and its name "Pet" appears in decode errors such as "field Pet.age".
struct Pet {
  std::string Name;
  int Age = 0;
};

}  // namespace
}  // namespace kit::rest

// The specialisation sits in support::json, outside the test namespace, because that is where
// Binding is declared.
template <>
struct support::json::Binding<kit::rest::Pet> {
  static constexpr std::string_view name = "Pet";
  static constexpr auto fields =
      std::tuple{support::json::Field{"name", &kit::rest::Pet::Name}, support::json::Field{"age", &kit::rest::Pet::Age}};
};

namespace kit::rest {
namespace {

using testsupport::Answer;
using testsupport::LoopbackServer;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http::Initialize()); }
  LoopbackServer server;
  Client client;
};

TEST_F(ClientTest, SendsDefaultsAndDecodesTheFirstJsonValue) {
  // The body holds two JSON values; the test expects the first one decoded and the trailing one
  // ignored without an error.
  server.On("GET", "/pets/1", Answer::Json(200, R"( {"name":"rex","age":3} {"trailing":1})"));
  // X-Tenant has two default values, which must reach the server as two separate header lines, as
  // counted further down.
  client.DefaultHeader = {{"X-Tenant", {"t1", "t2"}}, {"x-trace", {"default"}}};
  Request request("GET", server.Url("/pets/1"));
  request.Set("X-Trace", "mine");
  Pet pet;
  const Outcome outcome = client.Do(request, Into(pet));
  // The streamed message is evaluated only when the assertion fails, that is when outcome.error is
  // set.
  ASSERT_FALSE(outcome.error) << outcome.error->message;
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_EQ(pet.Name, "rex");
  EXPECT_EQ(pet.Age, 3);

  // at(0) throws if the server saw no request, so the header checks below never read a missing
  // entry.
  const auto sent = server.Requests().at(0);
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("X-Trace"), "mine");  // a default never replaces the request's own
  int tenants = 0;
  // Counts header lines by exact name: two lines prove that each value of a multi-valued default
  // is sent on its own.
  for (const auto& [name, value] : sent.headers) tenants += name == "X-Tenant";
  EXPECT_EQ(tenants, 2);
}

TEST_F(ClientTest, KeepsTheRequestsOwnAcceptAndContentType) {
  server.On("POST", "/in", Answer::Text(204, ""));
  Request request("POST", server.Url("/in"));
  request.Set("Accept", "text/plain").Set("Content-Type", "text/yaml").Body("a: 1");
  // Do without a target: the empty 204 body is not decoded, so no "empty response body" error is
  // expected.
  const Outcome outcome = client.Do(request);
  EXPECT_FALSE(outcome.error);
  const auto sent = server.Requests().at(0);
  EXPECT_EQ(sent.Header("Accept"), "text/plain");
  EXPECT_EQ(sent.Header("Content-Type"), "text/yaml");
  EXPECT_EQ(sent.body, "a: 1");
}

// Every answer here has a 2xx status: an empty or whitespace-only body fails decoding into a
// struct, malformed JSON carries the parser's message and a type mismatch names the field.
TEST_F(ClientTest, SuccessOutcomes) {
  server.On("GET", "/empty", Answer::Text(200, ""));
  server.On("GET", "/blank", Answer::Text(200, " \n"));
  server.On("GET", "/broken", Answer::Text(200, "{\"name\":"));
  server.On("GET", "/mistyped", Answer::Json(200, R"({"age":"old"})"));
  server.On("GET", "/text", Answer::Text(201, "plain body"));

  auto run = [&](const std::string& path, const Target& target) {
    Request request("GET", server.Url(path));
    return client.Do(request, target);
  };
  Pet pet;
  EXPECT_EQ(run("/empty", Into(pet)).error->message, "empty response body");
  EXPECT_EQ(run("/blank", Into(pet)).error->message, "empty response body");
  // The expected text is taken from Parse itself, so the test follows the parser's wording rather
  // than copying it.
  EXPECT_EQ(run("/broken", Into(pet)).error->message, support::json::Parse("{\"name\":").error().message);
  EXPECT_EQ(run("/mistyped", Into(pet)).error->message, "json: cannot unmarshal string into field Pet.age of type int");
  EXPECT_FALSE(run("/empty", Target()).error);  // nothing to decode into

  // A writer target receives the raw body copied as it came, with no JSON parse, so a plain text
  // 201 succeeds.
  support::StringWriter stream;
  const Outcome copied = run("/text", Into(stream));
  EXPECT_FALSE(copied.error);
  EXPECT_EQ(stream.str(), "plain body");

  // A nlohmann::json target accepts any JSON value, so the body that failed for Pet decodes here
  // without an error.
  nlohmann::json any;
  EXPECT_FALSE(run("/mistyped", Into(any)).error);
  EXPECT_EQ(any["age"], "old");
}

TEST_F(ClientTest, ErrorStatusOutcomes) {
  server.On("GET", "/decoded", Answer::Json(404, R"({"name":"missing"})"));
  server.On("GET", "/text", Answer::Text(500, "boom"));
  server.On("GET", "/empty", Answer::Text(503, ""));

  // Each call passes a Pet success target plus the given error target; for a non-2xx status only
  // the error target may be filled.
  auto run = [&](const std::string& path, const Target& errorTarget) {
    Request request("GET", server.Url(path));
    Pet ignored;
    return client.Do(request, Into(ignored), errorTarget);
  };

  // A decoded error body is no error: the caller reads its error record.
  Pet failure;
  const Outcome decoded = run("/decoded", Into(failure));
  EXPECT_FALSE(decoded.error);
  EXPECT_EQ(decoded.response->status, 404);
  EXPECT_EQ(failure.Name, "missing");

  // Cases where the error body cannot be decoded or no error target was given: the outcome carries
  // an error quoting the status and the raw body, and keeps both errorResponse and response.
  const struct {
    const char* path;
    bool withErrorTarget;
    long status;
    const char* message;
  } kCases[] = {
      {"/text", true, 500, "boom"},        // not JSON
      {"/empty", true, 503, ""},           // nothing to decode
      {"/decoded", false, 404, R"({"name":"missing"})"},  // no error record given
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    Pet unused;
    const Outcome outcome = run(c.path, c.withErrorTarget ? Into(unused) : Target());
    ASSERT_TRUE(outcome.error);
    ASSERT_TRUE(outcome.errorResponse);
    EXPECT_EQ(outcome.errorResponse->StatusCode, c.status);
    EXPECT_EQ(outcome.error->message, "Error response from server. Status code: " + std::to_string(c.status) +
                                          "; message: " + c.message);
    ASSERT_TRUE(outcome.response);  // the answer is there for the caller too
  }
}

TEST_F(ClientTest, TransportAndBuildErrorsComeWithoutResponse) {
  // The server is built and destroyed inside the block, so its port is closed when the request is
  // sent and the send fails at connection time.
  int closedPort = 0;
  {
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  Request unreachable("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/");
  const Outcome refused = client.Do(unreachable);
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.response);
  EXPECT_FALSE(refused.errorResponse);

  Request invalid("POST", server.Url("/"));
  // Infinity has no JSON form, so Do must fail while building the request; the empty request list
  // afterwards shows nothing reached the server.
  invalid.Body(nlohmann::json(std::numeric_limits<double>::infinity()));
  const Outcome unbuilt = client.Do(invalid);
  EXPECT_EQ(unbuilt.error->message, "Invalid JSON request: json: unsupported value: +Inf");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientTest, MultipartReachesTheServerWithFilesBeforeFields) {
  server.On("POST", "/upload", Answer::Json(201, "{}"));
  Request request("POST", server.Url("/upload"));
  // A file without a stream is sent empty.
  request.Field("name", "petstore").File("file", "my \"pets\".yaml", nullptr, "text/yaml");
  // Yields "a: 1" once when the buffer holds at least four bytes, then 0, which marks the end of
  // the stream.
  class Text : public support::Reader {
   public:
    support::Expected<std::size_t> Read(char* buffer, std::size_t size) override {
      if (done_ || size < 4) return std::size_t{0};
      done_ = true;
      std::copy_n("a: 1", 4, buffer);
      return std::size_t{4};
    }
    bool done_ = false;
  };
  request.File("file", "second.yaml", std::make_shared<Text>());
  const Outcome outcome = client.Do(request);
  ASSERT_FALSE(outcome.error) << outcome.error->message;

  const auto sent = server.Requests().at(0);
  // rfind with position 0 returns 0 only when the header starts with this prefix, so this is a
  // prefix check.
  EXPECT_EQ(sent.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  // Three parts: both files in the order they were added under the same name, then the plain field
  // last.
  ASSERT_EQ(sent.parts.size(), 3u);
  EXPECT_EQ(sent.parts[0].contentDisposition, R"(form-data; name="file"; filename="my \"pets\".yaml")");
  EXPECT_EQ(sent.parts[0].fileName, "my \"pets\".yaml");
  EXPECT_EQ(sent.parts[0].contentType, "text/yaml");
  EXPECT_EQ(sent.parts[0].content, "");
  EXPECT_EQ(sent.parts[1].fileName, "second.yaml");
  // No content type was given for the second file, so the default application/octet-stream is
  // expected.
  EXPECT_EQ(sent.parts[1].contentType, "application/octet-stream");
  EXPECT_EQ(sent.parts[1].content, "a: 1");
  EXPECT_EQ(sent.parts[2].name, "name");
  EXPECT_EQ(sent.parts[2].fileName, "");
  EXPECT_EQ(sent.parts[2].content, "petstore");
}

TEST_F(ClientTest, AGivenSenderReplacesTheDefaultClient) {
  http::Request seen;
  // The lambda replaces the transport and captures seen by reference, so seen must outlive every
  // Do on this client.
  client.HTTPClient = [&seen](const http::Request& request) -> support::Expected<http::Response> {
    seen = request;
    return http::Response{200, {}, R"({"name":"fake"})"};
  };
  Request request("GET", "http://example.invalid/pets");
  request.Query("limit", "2");
  Pet pet;
  EXPECT_FALSE(client.Do(request, Into(pet)).error);
  EXPECT_EQ(pet.Name, "fake");
  // The query added with Query is merged into the URL the sender receives; the empty server log
  // shows the loopback server was never used.
  EXPECT_EQ(seen.url, "http://example.invalid/pets?limit=2");
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kit::rest

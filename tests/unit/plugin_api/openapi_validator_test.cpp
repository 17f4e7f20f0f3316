/*
 * Tests openAPIValidator against a local test server, covering its three ways of sending a
 * definition: as a URL query, as a raw body and as a multipart upload. Each test first registers
 * canned answers with server.On, then calls the client, then reads back what the server recorded
 * through server.Requests. A result either holds a verdict or carries an error with a message,
 * kind and detail, and AsStatus folds an invalid verdict and a failure into one error. The suite
 * is instantiated over a bool, and expected texts are built with Bold, Plain or ColorsOn so they
 * match either value.
 */
#include "client_support.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "support/io.hpp"

namespace {

using testsupport::Bold;
using testsupport::Plain;
using plugin::api::openAPIValidator;
using testsupport::Answer;
using testsupport::kToken;


// Fixture that only adds a factory for a client pointed at the fixture's server; the server itself
// comes from testsupport::ClientTest.
class ValidatorTest : public testsupport::ClientTest {
 protected:
  openAPIValidator Client() { return openAPIValidator(server.Url()); }
};

// A passing answer is registered on all three endpoints, so the calls differ only in the request
// each one builds; each request is then read back as the first one recorded on its path.
TEST_P(ValidatorTest, SendsEachKindOfDefinition) {
  server.On("POST", "/sdkgen/api/validate", Answer::Json(200, R"({"status":"PASS"})"));
  server.On("POST", "/sdkgen/api/validate/raw", Answer::Json(200, R"({"status":"PASS"})"));
  server.On("POST", "/sdkgen/api/validate/upload", Answer::Json(200, R"({"status":"PASS"})"));
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "api.json", "{\"openapi\":\"3.0.0\"}");
  auto client = Client();

  // The URL holds ?, &, + and %, so the query checks below show that it arrives as one decoded
  // parameter rather than being split or altered.
  EXPECT_TRUE(client.ValidateOpenAPIDefinitionFromURL("http://h/api?a=1&b=2+3%", kToken)->valid);
  // The content type, charset included, must reach the server unchanged, as the raw request check
  // shows.
  EXPECT_TRUE(client.ValidateOpenAPIDefinitionFromLocalHost("openapi: 3.0.0", "text/x-yaml; charset=utf-8", kToken)
                  ->valid);
  EXPECT_TRUE(client.ValidateOpenAPIDefinitonFromFile(dir / "api.json", kToken)->valid);

  const auto byUrl = server.Requests("POST", "/sdkgen/api/validate").at(0);
  EXPECT_EQ(byUrl.Query("url"), "http://h/api?a=1&b=2+3%");
  // Only the url parameter is added, and the definition travels in the query alone, so the body
  // stays empty.
  EXPECT_EQ(byUrl.query.size(), 1u);
  EXPECT_EQ(byUrl.body, "");
  EXPECT_EQ(byUrl.Header("Content-Type"), "application/json");
  EXPECT_EQ(byUrl.Header("Authorization"), kToken);

  const auto raw = server.Requests("POST", "/sdkgen/api/validate/raw").at(0);
  EXPECT_EQ(raw.body, "openapi: 3.0.0");
  EXPECT_EQ(raw.Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(raw.Header("Authorization"), kToken);

  const auto upload = server.Requests("POST", "/sdkgen/api/validate/upload").at(0);
  // The upload is multipart with exactly one part named file, whose fileName is the full path
  // passed in and whose content is the file's bytes as written above.
  ASSERT_EQ(upload.parts.size(), 1u);
  EXPECT_EQ(upload.parts[0].name, "file");
  EXPECT_EQ(upload.parts[0].fileName, dir / "api.json");
  EXPECT_EQ(upload.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(upload.parts[0].content, "{\"openapi\":\"3.0.0\"}");
  EXPECT_EQ(upload.Header("Authorization"), kToken);
}

// Separates answers that carry a verdict from failures to get one. A 200 or a 400 with a readable
// JSON body gives a verdict, and any other status gives an error. The status must read exactly
// PASS: lowercase pass is an invalid verdict, while the key itself matches as Status too. Missing
// details print as null errors and warnings.
TEST_P(ValidatorTest, TellsVerdictsFromFailuresToGetOne) {
  const std::string nullDetails = Bold("{\n    \"errors\": null,\n    \"warnings\": null\n}", 31);
  // message is what the verdict or the error must read. For the 400 row, each error's fields are
  // listed in the order code, field, message, resource, giving [{c f m r}].
  const struct {
    int status;
    std::string body;
    bool verdict;  // a verdict was had (valid or not), rather than a failure
    bool valid;
    std::string message;
  } cases[] = {
      {200, R"({"status":"PASS","details":{"errors":[]}})", true, true, ""},
      {200, R"({"status":"pass"})", true, false, "Status: " + Bold("pass", 34) + "\nDetails:" + nullDetails},
      {200, R"({"Status":"FAIL","details":{"errors":[{"path":"/paths/<x>","keyword":"required"}],"warnings":[]}})",
       true, false,
       "Status: " + Bold("FAIL", 34) + "\nDetails:" +
           Bold("{\n    \"errors\": [\n        {\n            \"path\": \"/paths/\\u003cx\\u003e\",\n"
                "            \"keyword\": \"required\"\n        }\n    ],\n    \"warnings\": []\n}",
                31)},
      {400, R"({"message":"Unparsable","errors":[{"code":"c","field":"f","message":"m","resource":"r"}]})", true,
       false,
       "There was an error parsing the OpenAPI:\n" + Bold("Unparsable", 31) +
           "\nList of errors returned:\n[{c f m r}]"},
      // No verdict: the service did not give one.
      {200, "<html>", false, false,
       "Status: " + Bold("", 34) + "\nDetails:" + nullDetails},
      {201, R"({"status":"PASS"})", false, false, "An unexpected error occurred."},
      {404, "", false, false, "An unexpected error occurred."},
      {400, "<html>", false, false,
       "An internal error has occurred:\n" +
           Plain("[invalid character '<' looking for beginning of value]", 37)},
      {500, R"({"message":"Validator crashed & burned"})", false, false, "Validator crashed & burned"},
      {503, R"({"message":"down"})", false, false, "Unable to validate the OpenAPI:\nError" + Bold("down", 31)},
      {503, "Service Unavailable", false, false,
       "An internal error has occurred:\n" +
           Plain("[invalid character 'S' looking for beginning of value]", 37)},
  };
  // Each case registers its answer on the same path and asks through a new client.
  for (const auto& c : cases) {
    server.On("POST", "/sdkgen/api/validate", Answer::Json(c.status, c.body));
    const auto result = Client().ValidateOpenAPIDefinitionFromURL("http://h/api.json", kToken);
    // The status and body are streamed into the failure so that a wrong row can be found in the
    // table.
    ASSERT_EQ(result.has_value(), c.verdict) << c.status << " " << c.body;
    if (c.verdict) {
      EXPECT_EQ(result->valid, c.valid) << c.body;
      EXPECT_EQ(result->message, c.message) << c.body;
    } else {
      EXPECT_EQ(result.error().message, c.message) << c.body;
    }
    // The single-error view the Part's callers know.
    const auto status = plugin::api::AsStatus(result);
    // AsStatus has a value only for a valid verdict. An invalid verdict and a failure both become
    // its error with the same message, so the table's message column serves both views.
    EXPECT_EQ(status.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(status.error().message, c.message);
    }
  }
}

// A closed port means no HTTP answer at all, which is the NoAnswer kind; the last part shows that
// any answer, even a 500, is Failed instead.
TEST_P(ValidatorTest, NoResponseIsNoAnswerWithTheTransportErrorsAndNothingPrinted) {
  const int port = testsupport::ClosedPort();
  openAPIValidator client("http://127.0.0.1:" + std::to_string(port));
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "api.json", "{}");
  // listStart is the transport's error list without colour, and messageStart adds the colour
  // escape only when colours are on. Both are checked only as prefixes, because only their start
  // is fixed here.
  const std::string listStart = "[Failed to connect to 127.0.0.1 port " + std::to_string(port);
  const std::string messageStart =
      "An unexpected error occurred.\nError: " + std::string(testsupport::ColorsOn() ? "\x1b[0;31m" : "") + listStart;

  // Stdout is captured across all three calls to show that a call that gets no answer prints
  // nothing itself.
  testsupport::CaptureStdout capture;
  // The upload, raw and URL paths must all fail with the same kind, message and detail shape.
  for (const auto& result : {client.ValidateOpenAPIDefinitonFromFile(dir / "api.json", kToken),
                             client.ValidateOpenAPIDefinitionFromURL("http://h/api.json", kToken),
                             client.ValidateOpenAPIDefinitionFromLocalHost("{}", "application/json", kToken)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, support::ErrorKind::NoAnswer);
    EXPECT_TRUE(result.error().message.starts_with(messageStart)) << result.error().message;
    // The plain list, for the command that shows it on a line of its own.
    EXPECT_TRUE(result.error().detail.starts_with(listStart)) << result.error().detail;
    EXPECT_TRUE(result.error().detail.ends_with("]")) << result.error().detail;
    // The detail holds no escape byte, whatever the colour setting, so it can be shown on a plain
    // line.
    EXPECT_EQ(result.error().detail.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(capture.Text(), "");

  // An answer, even an error answer, is no NoAnswer.
  server.On("POST", "/sdkgen/api/validate", Answer::Text(500, "<html>"));
  const auto answered = openAPIValidator(server.Url()).ValidateOpenAPIDefinitionFromURL("http://h/api.json", kToken);
  ASSERT_FALSE(answered.has_value());
  // An HTML 500 is an answer, so it is Failed and has no transport detail.
  EXPECT_EQ(answered.error().kind, support::ErrorKind::Failed);
  EXPECT_EQ(answered.error().detail, "");
}

TEST_P(ValidatorTest, AnUploadIsNeverSentTwice) {
  // As a generation request: the connection an earlier request left open dies once the upload
  // has gone out, and the upload fails rather than go out again.
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "api.json", "{}");
  server.On("GET", "/v2/info", Answer::Text(200, "keeps its connection open"));
  server.On("POST", "/sdkgen/api/validate/raw", Answer::EmptyReply());  // reads the request, then closes
  server.On("POST", "/sdkgen/api/validate/upload", Answer::EmptyReply());
  kit::http::Request earlier;
  earlier.url = server.Url("/v2/info");
  openAPIValidator client(server.Url());

  ASSERT_TRUE(kit::http::Send(earlier).has_value());
  EXPECT_FALSE(client.ValidateOpenAPIDefinitionFromLocalHost("{}", "application/json", kToken).has_value());
  ASSERT_TRUE(kit::http::Send(earlier).has_value());
  EXPECT_FALSE(client.ValidateOpenAPIDefinitonFromFile(dir / "api.json", kToken).has_value());

  EXPECT_EQ(server.Requests("POST", "/sdkgen/api/validate/raw").size(), 1u);
  EXPECT_EQ(server.Requests("POST", "/sdkgen/api/validate/upload").size(), 1u);
}

TEST_P(ValidatorTest, TheServicesTextIsShownEscaped) {
  const struct {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {200, R"({"status":"\u001b]0;pwned\u0007FAIL","details":{"warnings":[{"message":"a\u009bb\u007f"}]}})",
       "Status: " + Bold("\\x1b]0;pwned\\x07FAIL", 34) + "\nDetails:" +
           Bold("{\n    \"errors\": null,\n    \"warnings\": [\n        {\n            \"message\": \"a\\u009bb\\x7f\"\n"
                "        }\n    ]\n}",
                31)},
      {400, R"({"message":"\u001b[2Jbad","errors":[{"code":"c\r","field":"f","message":"\u001b[1Am","resource":"r"}]})",
       "There was an error parsing the OpenAPI:\n" + Bold("\\x1b[2Jbad", 31) +
           "\nList of errors returned:\n[{c\\x0d f \\x1b[1Am r}]"},
      {500, R"({"message":"\u001b[2J\u001b[Hfake OK"})", "\\x1b[2J\\x1b[Hfake OK"},
      {503, R"({"message":"down\u001b[8m"})", "Unable to validate the OpenAPI:\nError" + Bold("down\\x1b[8m", 31)},
  };
  for (const auto& c : cases) {
    server.On("POST", "/sdkgen/api/validate", Answer::Json(c.status, c.body));
    const auto result = Client().ValidateOpenAPIDefinitionFromURL("http://h/api.json", kToken);
    EXPECT_EQ(plugin::api::AsStatus(result).error().message, c.message) << c.body;
  }
}

// The missing file is reported with the open error, and the server records no request at all.
TEST_P(ValidatorTest, AnUnreadableFileIsAFailureWithoutARequest) {
  const auto result = Client().ValidateOpenAPIDefinitonFromFile("./missing.yaml", kToken);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "Unable to retrieve the OpenAPI definition from local file './missing.yaml':\n"
            "open ./missing.yaml: no such file or directory");
  EXPECT_TRUE(server.Requests().empty());
}

// A directory passes the open step but fails on read, so its message names read rather than open;
// no request is sent.
TEST_P(ValidatorTest, ADirectoryIsAFailureWithoutARequest) {
  testsupport::TempDir dir;
  const auto result = Client().ValidateOpenAPIDefinitonFromFile(dir.Path(), kToken);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Unable to retrieve the OpenAPI definition from local file '" + dir.Path() +
                                        "':\nread " + dir.Path() + ": is a directory");
  EXPECT_TRUE(server.Requests().empty());
}

// The definition URL is fetched first, without the token. Only if that fetch succeeds is it sent
// to the validator, and the overall result is true only for a PASS verdict.
TEST_P(ValidatorTest, ExistsAndValidateChecksTheUrlFirstWithoutTheToken) {
  server.On("GET", "/docs/api.json", Answer::Json(200, "{}"));
  server.On("GET", "/docs/missing.json", Answer::Text(404, "no"));
  server.On("POST", "/sdkgen/api/validate", Answer::Json(200, R"({"status":"PASS"})"));
  auto client = Client();

  EXPECT_TRUE(client.ValidateOpenAPIExistsAndValidate(server.Url("/docs/api.json"), kToken));
  EXPECT_FALSE(server.Requests("GET", "/docs/api.json").at(0).HasHeader("Authorization"));
  EXPECT_EQ(server.Requests("POST", "/sdkgen/api/validate").at(0).Query("url"), server.Url("/docs/api.json"));

  server.ClearRequests();
  // A 404 from the definition URL stops the check before the validator is asked.
  EXPECT_FALSE(client.ValidateOpenAPIExistsAndValidate(server.Url("/docs/missing.json"), kToken));
  EXPECT_TRUE(server.Requests("POST", "/sdkgen/api/validate").empty());

  server.On("POST", "/sdkgen/api/validate", Answer::Json(200, R"({"status":"FAIL"})"));
  EXPECT_FALSE(client.ValidateOpenAPIExistsAndValidate(server.Url("/docs/api.json"), kToken));
}

// Runs each ValidatorTest once for each bool value, naming each run with ColorName.
INSTANTIATE_TEST_SUITE_P(Colors, ValidatorTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

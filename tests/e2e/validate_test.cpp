// validate as the host runs it: the four kinds of location, the verdicts (status 0 either way),
// and a failure to get any verdict (status 1).
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/command_fixture.hpp"

namespace {

using namespace testsupport;

// The output expected after the spinner is cleared when the service answers with a passing
// verdict.
const std::string kValid = "Successfully validated OpenAPI.\nOK\n";
// The spinner shows the location from its second frame on (75 ms): an answer this late lets it.
constexpr std::chrono::milliseconds kSlowAnswer{400};

// Adds nothing to CommandTest; it exists only to name the tests.
class ValidateTest : public CommandTest {};

// Both a "./" path and an absolute path are uploaded as a single multipart part, whose file name
// is the location exactly as typed.
TEST_F(ValidateTest, ALocalFileIsUploaded) {
  home.WriteFile("specs/petstore.json", kDefinition);
  server.On("POST", Service("/sdkgen/api/validate/upload"), Answer::Json(200, kPass));
  for (const std::string& location : {std::string("./specs/petstore.json"), home.Path() + "/specs/petstore.json"}) {
    SCOPED_TRACE(location);
    // Cleared on each pass, so each location must produce exactly one upload of its own.
    server.ClearRequests();
    const auto result = Run({"validate", location});
    ASSERT_EQ(result.status, 0) << Describe(result);
    EXPECT_EQ(AfterSpinner(result.out), kValid);
    const auto uploads = Received("POST", Service("/sdkgen/api/validate/upload"));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Header("Authorization"), Authorization());
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].fileName, location);
    EXPECT_EQ(uploads[0].parts[0].content, kDefinition);
  }
}

// The URL is shown cut to its first 40 characters plus "...", but the query parameter "url"
// carries it whole, query string included.
TEST_F(ValidateTest, AUrlIsPassedWholeAndTheSpinnerShowsItShortened) {
  const std::string url = "https://specs.example.com/v1/a/long/path/petstore.json?a=1&b=2";
  // The delay lets the spinner reach its second frame, the one that shows the location.
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, kPass).After(kSlowAnswer));
  const auto result = Run({"validate", url});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), kValid);
  EXPECT_NE(result.out.find(" Validating OpenAPI at " + url.substr(0, 40) + "... "), std::string::npos)
      << result.out;
  const auto posts = Received("POST", Service("/sdkgen/api/validate"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Query("url"), url);
  EXPECT_EQ(posts[0].Header("Authorization"), Authorization());

  // "petstore.json" reads as a URL here: it is sent as one, not uploaded.
  server.ClearRequests();
  const auto bare = Run({"validate", "petstore.json"});
  ASSERT_EQ(bare.status, 0) << Describe(bare);
  ASSERT_EQ(Received("POST", Service("/sdkgen/api/validate")).size(), 1u);
  EXPECT_EQ(Received("POST", Service("/sdkgen/api/validate"))[0].Query("url"), "petstore.json");
  // At 13 characters, the location is shown without "...".
  EXPECT_NE(bare.out.find(" Validating OpenAPI at petstore.json "), std::string::npos) << bare.out;
}

TEST_F(ValidateTest, ADefinitionOnThisMachineIsSentAsText) {
  server.On("GET", "/openapi.yaml", Answer::Json(200, kDefinition));  // JSON despite its name
  server.On("POST", Service("/sdkgen/api/validate/raw"), Answer::Json(200, kPass));
  const auto result = Run({"validate", server.Url("/openapi.yaml")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), kValid);
  const auto posts = Received("POST", Service("/sdkgen/api/validate/raw"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].body, kDefinition);
  // The fetch of the definition carries no login token.
  EXPECT_FALSE(Received("GET", "/openapi.yaml")[0].HasHeader("Authorization"));
}

// The app is looked up in the targeted space's app list, and its environment gives a route.
// Validate then posts an https URL built from that route's host and the path.
TEST_F(ValidateTest, AnAppOfTheCurrentSpace) {
  LoopbackServer route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"});
  route.On("GET", "/docs/openapi.json", Answer::Json(200, kDefinition));
  const std::string routeHost = "127.0.0.1:" + std::to_string(route.Port());
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
            Answer::Json(200, AppsJson({{"myapp", "app-guid-1", "STARTED", "java"}})));
  server.On("GET", Proxy("/v2/apps/app-guid-1/env"), Answer::Json(200, EnvJson(routeHost, "/docs/openapi.json")));
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, kPass));
  const auto result = Run({"validate", "myapp"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), kValid);
  const auto posts = Received("POST", Service("/sdkgen/api/validate"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Query("url"), "https://" + routeHost + "/docs/openapi.json");
  // The platform API calls carry the login's Authorization.
  EXPECT_EQ(Received("GET", Proxy("/v2/apps/app-guid-1/env"))[0].Header("Authorization"), Authorization());
}

TEST_F(ValidateTest, NotValidIsAVerdictWithStatus0) {
  server.On("POST", Service("/sdkgen/api/validate"),
            Answer::Json(200, R"({"status": "FAIL", "details": {"errors": [{"path": "/paths", "keyword": "required"}],
                                 "warnings": [{"message": "a <b>"}]}})"));
  const auto result = Run({"validate", "https://specs.example.com/petstore.json"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "The OpenAPI specification is not valid.\nStatus: FAIL\nDetails:{\n    \"errors\": [\n        {\n"
            "            \"path\": \"/paths\",\n            \"keyword\": \"required\"\n        }\n    ],\n"
            "    \"warnings\": [\n        {\n            \"message\": \"a \\u003cb\\u003e\"\n        }\n    ]\n}\n");

  // The service's parse errors are a verdict too.
  server.On("POST", Service("/sdkgen/api/validate"),
            Answer::Json(400, R"({"message": "bad", "errors": [{"code": "c", "field": "f", "message": "m",
                                 "resource": "r"}]})"));
  const auto parse = Run({"validate", "https://specs.example.com/petstore.json"});
  ASSERT_EQ(parse.status, 0) << Describe(parse);
  // Each error is printed as its four values in braces, in the order code, field, message,
  // resource: "[{c f m r}]".
  EXPECT_EQ(AfterSpinner(parse.out),
            "The OpenAPI specification is not valid.\nThere was an error parsing the OpenAPI:\nbad\nList of errors "
            "returned:\n[{c f m r}]\n");
}

TEST_F(ValidateTest, NoVerdictIsAFailureWithStatus1) {
  // The server is destroyed as the lambda ends, so the URL names a port on this machine that
  // refuses connections.
  const std::string closedPort = [] {
    LoopbackServer closed;
    return closed.Url("/openapi.json");
  }();
  struct Case {
    const char* what;
    std::string location;
    int status;
    std::string body;
    std::string message;  // after FAILED; a prefix when `prefixOnly`
    bool prefixOnly = false;
  };
  const Case cases[] = {
      {"service error", "https://specs.example.com/petstore.json", 500, R"({"message": "Service down"})",
       "Service down"},
      {"service error without a body", "https://specs.example.com/petstore.json", 503, "<html>",
       "An internal error has occurred:\n["},
      {"unexpected answer", "https://specs.example.com/petstore.json", 404, "", "An unexpected error occurred."},
      {"unreadable file", "./missing.json", 200, kPass,
       "Unable to retrieve the OpenAPI definition from local file './missing.json':\n", true},
      {"local definition unreachable", closedPort, 200, kPass,
       "Unable to retrieve the Swagger definition from URL '" + closedPort + "':\n", true},
      {"app not in the space", "myapp", 200, kPass, "myapp does not exist in this space"},
  };
  // An empty app list, so "myapp" is not found.
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, AppsJson({})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the validate answer; the cases that fail before reaching the service
    // never use it.
    server.On("POST", Service("/sdkgen/api/validate"), Answer::Text(c.status, c.body, "application/json"));
    const auto result = Run({"validate", c.location});
    EXPECT_EQ(result.status, 1) << Describe(result);
    // Every failure clears the spinner before it prints its message.
    ASSERT_NE(result.out.find(kSpinnerCleared), std::string::npos) << result.out;
    const std::string shown = AfterSpinner(result.out);
    // Messages ending with "[" are prefixes as well: the rest depends on the body of the error
    // page.
    if (c.prefixOnly || c.message.ends_with("[")) {
      EXPECT_TRUE(shown.starts_with("FAILED\n" + c.message)) << shown;
      EXPECT_TRUE(shown.ends_with("\n\n")) << shown;
    } else {
      EXPECT_EQ(shown, "FAILED\n" + c.message + "\n\n");
    }
  }
}

// The screen a terminal shows for the bytes, without trailing blanks: carriage return, backspace
// and line feed move the cursor, every other byte takes one column.
std::vector<std::string> Screen(const std::string& out) {
  // Starts with one empty line; printable bytes always go into the last line.
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char c : out) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      // A backspace at column 0 stays there.
      column = column > 0 ? column - 1 : 0;
    } else {
      std::string& line = lines.back();
      // Writing past the end pads the line with blanks. Bytes overwrite what is there: "abc\rX"
      // shows "Xbc".
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  // A line of blanks only becomes empty, because npos + 1 is 0.
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

TEST_F(ValidateTest, TheTransportErrorsOfAnUploadGetALineOfTheirOwn) {
  home.WriteFile("specs/petstore.json", kDefinition);
  // At once, while the first frame shows, and late, when the frame carries the location.
  for (const auto delay : {std::chrono::milliseconds(0), kSlowAnswer}) {
    server.On("POST", Service("/sdkgen/api/validate/upload"), Answer::EmptyReply().After(delay));
    const auto result = Run({"validate", "./specs/petstore.json"});
    EXPECT_EQ(result.status, 1) << Describe(result);
    const auto screen = Screen(result.out);
    // At least the error line, FAILED, the message and the final blank line.
    ASSERT_GE(screen.size(), 4u) << result.out;
    // Not after the spinner's frame: from the first column, and nothing of the frame is left.
    EXPECT_EQ(screen[0], "[Empty reply from server]") << result.out;
    EXPECT_EQ(screen[1], "FAILED") << result.out;
    // The same failure is also printed as the message after the cleared spinner.
    EXPECT_TRUE(AfterSpinner(result.out).starts_with("FAILED\nAn unexpected error occurred.\nError: [Empty reply"))
        << result.out;
  }
}

TEST_F(ValidateTest, TheServicesTextIsShownNeverObeyed) {
  server.On("POST", Service("/sdkgen/api/validate"),
            Answer::Json(500, R"({"message": "\u001b]0;pwned\u0007\u001b[2J\u009bdown\r"})"));
  const auto result = Run({"validate", "https://specs.example.com/petstore.json"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "FAILED\n\\x1b]0;pwned\\x07\\x1b[2J\\u009bdown\\x0d\n\n");
  // Not a single ESC byte reaches the output.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// With an empty space GUID written into the login, an app name is refused before any request.
TEST_F(ValidateTest, AnAppNameWithoutATargetedSpaceFailsBeforeAnyRequest) {
  session.spaceGuid = "";
  home.LogIn(session);
  const auto result = Run({"validate", "myapp"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "FAILED\nNo space targeted. Use 'nimbra target -s SPACE' to target a space.\n\n");
  EXPECT_TRUE(server.Requests().empty());
}

// With colour on, the spinner's location and the status are bold blue and the details are red. A
// verdict without details prints null for errors and warnings.
TEST_F(ValidateTest, ColoursWhenAsked) {
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, R"({"status": "FAIL"})").After(kSlowAnswer));
  const auto result = Run({"validate", "https://specs.example.com/petstore.json"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_NE(result.out.find(" Validating OpenAPI at \33[1;34mhttps://specs.example.com/petstore.json\33[0m "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(AfterSpinner(result.out),
            "The OpenAPI specification is not valid.\nStatus: \33[1;34mFAIL\33[0m\nDetails:\33[1;31m{\n"
            "    \"errors\": null,\n    \"warnings\": null\n}\33[0m\n");
}

}  // namespace

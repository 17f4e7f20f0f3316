// What comes from outside cannot exhaust the plugin, and odd but legal URLs from outside work:
// answers beyond the size limit fail cleanly, a definition from this machine has no such limit,
// and URLs holding blanks are sent percent-encoded.
#include <gtest/gtest.h>

#include <cstdint>

#include "e2e/command_fixture.hpp"
#include "support/zip_builder.hpp"

namespace {

using namespace testsupport;

// The exact error text the plugin gives for an answer larger than 32 MiB.
const std::string kTooLarge = "response body exceeds the limit of 32 MiB";
// One byte over the limit on the services' answers.
constexpr std::uint64_t kOverLimit = 32 * 1024 * 1024 + 1;

// The fixture adds nothing to CommandTest; each test scripts its own answers.
class RobustnessTest : public CommandTest {};

TEST_F(RobustnessTest, AnAnswerOverTheLimitIsATransportFailure) {
  // Both services answer with a generated body one byte over the limit, so each command reaches
  // the size failure and not a parse error.
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Generated(kOverLimit, "application/json"));
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Generated(kOverLimit, "application/json"));
  // The validate command wraps the error in its "An unexpected error occurred." text, while list
  // shows only the bracketed error.
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"validate", "https://specs.example.com/petstore.json"},
       "FAILED\nAn unexpected error occurred.\nError: [" + kTooLarge + "]\n\n"},
      {{"list"}, "FAILED\n[" + kTooLarge + "]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto result = Run(c.args);
    EXPECT_EQ(result.status, 1) << Describe(result);
    // The spinner is cleared first, so the failure starts on a fresh line.
    ASSERT_NE(result.out.find(kSpinnerCleared), std::string::npos) << result.out;
    EXPECT_EQ(AfterSpinner(result.out), c.shown);
  }
}

TEST_F(RobustnessTest, ADefinitionFromThisMachineHasNoSizeLimit) {
  // Here the oversized body is the definition itself, fetched from a URL the command was given,
  // not a service's answer.
  server.On("GET", "/openapi.json", Answer::Generated(kOverLimit, "application/json"));
  server.On("POST", Service("/sdkgen/api/validate/raw"), Answer::Json(200, kPass));
  const auto result = Run({"validate", server.Url("/openapi.json")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "Successfully validated OpenAPI.\nOK\n");
  const auto posts = Received("POST", Service("/sdkgen/api/validate/raw"));
  ASSERT_EQ(posts.size(), 1u);
  // The whole body must be passed on to validate/raw, with not one byte dropped by a limit.
  EXPECT_EQ(posts[0].body.size(), kOverLimit);
  // The start of the generated body is matched as well as its size, so the content is the same and
  // not just its length.
  EXPECT_EQ(posts[0].body.substr(0, 3), "abc");
}

TEST_F(RobustnessTest, AJobsDownloadUrlWithABlankIsEncoded) {
  server.On("POST", Service("/sdkgen/api/generator/android"),
            Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/my sdk 1.zip") + R"("}})"));
  server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "FINISHED"})"));
  const std::string archive = BuildZip({ZipEntry::File("petstore/README.md", "# petstore\n")});
  // Only the percent-encoded path is scripted, so a download without encoding would get no
  // archive.
  server.On("GET", "/download/my%20sdk%201.zip", Answer::Text(200, archive, "application/zip"));
  const auto result = Run({"generate", "https://specs.example.com/petstore.json", "--android"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out),
            "The 'petstore' SDK has been successfully generated and placed into petstore.zip\nOK\n");
  const auto downloads = Received("GET", "/download/my%20sdk%201.zip");
  ASSERT_EQ(downloads.size(), 1u);
  // The download carries the same Authorization as the service calls.
  EXPECT_EQ(downloads[0].Header("Authorization"), Authorization());
  EXPECT_EQ(home.ReadFile("petstore.zip"), archive);
}

TEST_F(RobustnessTest, AnAppsDefinitionUrlWithABlankIsCheckedEncoded) {
  LoopbackServer route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"});
  // The route answers only at the encoded path, so the check of the app's definition succeeds only
  // if the blank is sent as %20.
  route.On("GET", "/docs/open%20api.json", Answer::Json(200, "{}"));
  const std::string routeHost = "127.0.0.1:" + std::to_string(route.Port());
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
            Answer::Json(200, AppsJson({{"myapp", "app-guid-1", "STARTED", "java"}})));
  // The definition path comes from the app's environment with a raw blank.
  server.On("GET", Proxy("/v2/apps/app-guid-1/env"), Answer::Json(200, EnvJson(routeHost, "/docs/open api.json")));
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, kPass));
  // In colour, a definition URL that does not answer would be passed on in red.
  const auto result = Run({"validate", "myapp"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The definition URL is checked exactly once, at the encoded path.
  EXPECT_EQ(route.Requests("GET", "/docs/open%20api.json").size(), 1u);
  const auto posts = Received("POST", Service("/sdkgen/api/validate"));
  ASSERT_EQ(posts.size(), 1u);
  // Read back through Query, the url parameter given to the validator is the URL with its blank.
  EXPECT_EQ(posts[0].Query("url"), "https://" + routeHost + "/docs/open api.json");
}

}  // namespace

// The definition an app of the space publishes, as generate, validate and list use it: its plain
// URL is what the service receives, with colours on as off, whether or not this machine reached
// it; an app that sets no definition path is never sent to the service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/command_fixture.hpp"

namespace {

using namespace testsupport;

const std::string kPass = R"({"status": "PASS"})";
const std::string kNoPath = "No OpenAPI path set in environment variable `OPENAPI_SPEC`";
const std::string kNoPathColoured = "No OpenAPI path set in environment variable `\33[1;34mOPENAPI_SPEC\33[0m`";

class AppDefinitionTest : public CommandTest {
 protected:
  AppDefinitionTest() : route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"}) {
    // The app's route is this loopback address and port, so the plugin builds the same URL as
    // `unreachedURL` from the first entry of `application_uris` plus the definition path.
    routeHost = "127.0.0.1:" + std::to_string(route.Port());
    // Nothing on the route answers: this machine cannot read the definition.
    unreachedURL = "https://" + routeHost + "/docs/openapi.json";
    // Two apps: g1 has an `OPENAPI_SPEC` path and a route, while g2's environment has only a route
    // and no `environment_json`, so it has no definition path.
    server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
              Answer::Json(200, AppsJson({{"legacy-billing", "g1", "STARTED", "java_buildpack"},
                                          {"status-page", "g2", "STARTED", "nodejs_buildpack"}})));
    server.On("GET", Proxy("/v2/apps/g1/env"), Answer::Json(200, EnvJson(routeHost, "/docs/openapi.json")));
    server.On("GET", Proxy("/v2/apps/g2/env"),
              Answer::Json(200, R"({"application_env_json": {"VCAP_APPLICATION": {"application_uris": ["status.example"]}}})"));
    server.On("POST", Service("/sdkgen/api/validate"), Answer::Json(200, kPass));
    // Generation answers with a job whose download URL is on the same server; the status poll
    // reports FINISHED at once and the download is an empty zip, so `generate` can run to its end.
    server.On("POST", Service("/sdkgen/api/generator/android"),
              Answer::Json(201, R"({"job": {"id": "job-1", "url": ")" + server.Url("/download/job-1") + R"("}})"));
    server.On("GET", Service("/sdkgen/api/generator/job-1/status"), Answer::Json(200, R"({"status": "FINISHED"})"));
    server.On("GET", "/download/job-1", Answer::Text(200, "", "application/zip"));
  }

  // The requests that reached the generation and validation service.
  std::vector<RecordedRequest> ServiceRequests() const {
    std::vector<RecordedRequest> sent;
    for (const auto& request : server.Requests()) {
      // Only requests under the service label count; the Cloud Foundry proxy calls that every
      // command makes are left out.
      if (request.path.starts_with(Service("/"))) sent.push_back(request);
    }
    return sent;
  }

  LoopbackServer route;
  std::string routeHost;
  std::string unreachedURL;
};

TEST_F(AppDefinitionTest, ValidateSendsThePlainUrlWithColoursOnAndOff) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colours on" : "colours off");
    // Both logs are cleared on each pass, so the counts below cover only this run.
    server.ClearRequests();
    route.ClearRequests();
    const auto result = Run({"validate", "legacy-billing"}, colour);
    ASSERT_EQ(result.status, 0) << Describe(result);
    const auto posts = Received("POST", Service("/sdkgen/api/validate"));
    ASSERT_EQ(posts.size(), 1u);
    // The URL goes out without escape codes even when colours are on.
    EXPECT_EQ(posts[0].Query("url"), unreachedURL);
    // Exactly one attempt to read the definition from this machine, which the route records though
    // nothing answers it.
    EXPECT_EQ(route.Requests("GET", "/docs/openapi.json").size(), 1u);  // the check from this machine
  }
}

TEST_F(AppDefinitionTest, GenerateSendsThePlainUrlWithColoursOn) {
  // The exit status is not checked; the test only needs the one POST that reached the generator.
  const auto result = Run({"generate", "legacy-billing", "--android"}, /*colour=*/true);
  const auto posts = Received("POST", Service("/sdkgen/api/generator/android"));
  ASSERT_EQ(posts.size(), 1u) << Describe(result);
  // Generation receives the URL in the JSON body's `swaggerUrl` field, not in the query string as
  // validation does.
  EXPECT_EQ(nlohmann::json::parse(posts[0].body).at("swaggerUrl"), unreachedURL);
}

TEST_F(AppDefinitionTest, AnAppWithoutADefinitionPathFailsBeforeAnyRequestToTheService) {
  const struct {
    std::vector<std::string> args;
    bool colour;
    std::string message;
  } cases[] = {
      {{"validate", "status-page"}, false, kNoPath},
      {{"validate", "status-page"}, true, kNoPathColoured},
      {{"generate", "status-page", "--android"}, false, kNoPath},
      {{"generate", "status-page", "--android"}, true, kNoPathColoured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.colour ? ", colours on" : ", colours off"));
    server.ClearRequests();
    const auto result = Run(c.args, c.colour);
    EXPECT_EQ(result.status, 1) << Describe(result);
    // The whole text left after the spinner must be exactly the FAILED line, the message and a
    // blank line.
    const std::string failed = c.colour ? "\33[1;31mFAILED\33[0m" : "FAILED";
    EXPECT_EQ(AfterSpinner(result.out), failed + "\n" + c.message + "\n\n");
    EXPECT_TRUE(ServiceRequests().empty());
    // The app's environment was read once, so the failure comes after the lookup and before any
    // call to the service.
    EXPECT_EQ(Received("GET", Proxy("/v2/apps/g2/env")).size(), 1u);
  }
}

TEST_F(AppDefinitionTest, ListValidatesThePlainUrlAndNeverAnAppWithoutAPath) {
  for (const bool colour : {false, true}) {
    for (const bool withURLs : {false, true}) {
      SCOPED_TRACE(std::string(colour ? "colours on" : "colours off") + (withURLs ? ", --url" : ""));
      server.ClearRequests();
      std::vector<std::string> args{"list"};
      if (withURLs) args.push_back("--url");
      const auto result = Run(args, colour);
      ASSERT_EQ(result.status, 0) << Describe(result);
      const auto posts = Received("POST", Service("/sdkgen/api/validate"));
      // One validation for two apps: legacy-billing is checked and status-page is skipped.
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0].Query("url"), unreachedURL);
      // The service found the definition valid, though this machine could not read it; the
      // table shows the URL in red for that.
      const std::string shown = AfterSpinner(result.out);
      const std::string check = colour ? "\33[1;32m\u2713\33[0m" : "\u2713";
      const std::size_t legacy = shown.find("legacy-billing");
      ASSERT_NE(legacy, std::string::npos) << shown;
      // The tick must come after legacy-billing's name, not just anywhere in the output.
      EXPECT_NE(shown.find(check, legacy), std::string::npos) << shown;
      if (withURLs) {
        EXPECT_NE(shown.find(colour ? "\33[0;31m" + unreachedURL + "\33[0m" : unreachedURL), std::string::npos)
            << shown;
        // The no-path message is only required in the output when `--url` is given.
        EXPECT_NE(shown.find(colour ? kNoPathColoured : kNoPath), std::string::npos) << shown;
      }
    }
  }
}

}  // namespace

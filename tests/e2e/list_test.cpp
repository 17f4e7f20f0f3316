// list as the host runs it: the table of the current space or of a named one, with and without
// URLs, the empty space, the lookup failures, and the login check before everything.
#include <gtest/gtest.h>

#include "e2e/command_fixture.hpp"
#include "support/code_points.hpp"

namespace {

using namespace testsupport;

// The text padded with blanks to `width` code points, as the table pads its cells.
std::string cell(const std::string& text, std::size_t width) {
  const std::size_t points = support::CodePointCount(text);
  return text + std::string(width > points ? width - points : 0, ' ');
}

// The legend that comes before every non-empty table, here without colour codes; ColoursWhenAsked
// checks the coloured form of the same text.
const std::string kExplanation =
    "The apps with a `\u2713` indicate the app's OpenAPI is ready for SDK generation.\n"
    "The apps with an `X` indicate the app's OpenAPI has issues and\nmay not be ready for SDK generation.\n\n";

class ListTest : public CommandTest {
 protected:
  // The route is a second TLS loopback server that stands in for the apps' own hosts. It must
  // exist before routeHost is built, and since it is declared before routeHost, it is constructed
  // first. Only /openapi.json is scripted on it, so missingURL never answers with a definition.
  ListTest() : route(LoopbackServer::Tls{kTls + "/cert.pem", kTls + "/key.pem"}) {
    routeHost = "127.0.0.1:" + std::to_string(route.Port());
    route.On("GET", "/openapi.json", Answer::Json(200, R"({"openapi": "3.0.0"})"));
    goodURL = "https://" + routeHost + "/openapi.json";
    missingURL = "https://" + routeHost + "/v2/missing.json";
  }

  // Three apps in `spaceGUID`: a started one with a valid definition, a stopped one without a
  // definition path, and a started one whose definition does not answer.
  void scriptApps(const std::string& spaceGUID) {
    // Each entry is name, GUID, state and buildpack. The empty buildpack of the stopped app is
    // what makes its runtime show as "Unknown" in the expected table.
    server.On("GET", Proxy("/v2/spaces/" + spaceGUID + "/apps"),
              Answer::Json(200, AppsJson({{"petstore-api", "g1", "STARTED", "nodejs_buildpack"},
                                          {"legacy", "g2", "STOPPED", ""},
                                          {"an-app-with-a-rather-long-name", "g3", "STARTED", "java_buildpack"}})));
    server.On("GET", Proxy("/v2/apps/g1/env"), Answer::Json(200, EnvJson(routeHost, "/openapi.json")));
    // This environment has application URIs but no definition path, which leads to the row text
    // "No OpenAPI path set in environment variable `OPENAPI_SPEC`".
    server.On("GET", Proxy("/v2/apps/g2/env"),
              Answer::Json(200, R"({"application_env_json": {"VCAP_APPLICATION": {"application_uris": ["legacy.example"]}}})"));
    server.On("GET", Proxy("/v2/apps/g3/env"), Answer::Json(200, EnvJson(routeHost, "/v2/missing.json")));
    // The validator is scripted by the URL it is asked about. Only goodURL passes, so g1 gets the
    // check mark and g3 gets X, whatever the plugin decides about the unreachable route.
    server.OnCall("POST", Service("/sdkgen/api/validate"), [this](const testsupport::RecordedRequest& request) {
      return Answer::Json(200, request.Query("url") == goodURL ? R"({"status": "PASS"})" : R"({"status": "FAIL"})");
    });
  }

  // The expected table is built with widths taken as they stand. The header cells are 30/13/18/11,
  // while the rows use 30/24/runtimeWidth/20, and runtimeWidth is 20 for Node and Java but 31 for
  // Unknown. Each width is matched byte for byte by the EXPECT_EQ checks.
  std::string table(bool withURLs) const {
    std::string text = cell("NAME", 30) + cell("STATE", 13) + cell("RUNTIME TYPE", 18) + cell("VALID", 11);
    // The URL column appears only with --url, in the header and in every row alike.
    if (withURLs) text += cell("OPEN API URL", 44);
    text += "\n";
    // The lambda appends to `text` by reference, so the rows land below the header in the order
    // they are called.
    const auto row = [&](const std::string& name, const std::string& state, const std::string& runtime,
                         std::size_t runtimeWidth, const std::string& mark, const std::string& url) {
      text += cell(name, 30) + cell(state, 24) + cell(runtime, runtimeWidth) + cell(mark, 20);
      if (withURLs) text += cell(url, 44);
      text += "\n";
    };
    row("petstore-api", "STARTED", "Node", 20, "\u2713", goodURL);
    row("legacy", "STOPPED", "Unknown", 31, "X", "No OpenAPI path set in environment variable `OPENAPI_SPEC`");
    // The 30-point name is expected as its first 26 points plus "...", which is 29 points padded
    // to 30.
    row("an-app-with-a-rather-long-...", "STARTED", "Java", 20, "X", missingURL);
    return text;
  }

  LoopbackServer route;
  std::string routeHost;
  std::string goodURL;
  std::string missingURL;
};

TEST_F(ListTest, TheCurrentSpaceWithAndWithoutUrls) {
  scriptApps("space-guid-1");
  for (const bool withURLs : {false, true}) {
    SCOPED_TRACE(withURLs ? "--url" : "no --url");
    // Requests are cleared before each pass, so the counts below see only this run and not the one
    // before it.
    server.ClearRequests();
    std::vector<std::string> args{"list"};
    if (withURLs) args.push_back("--url");
    const auto result = Run(args);
    ASSERT_EQ(result.status, 0) << Describe(result);
    // Only the spinner's opening frame is checked here; AfterSpinner then compares what follows
    // the spinner.
    EXPECT_TRUE(result.out.starts_with(" | Getting apps from dev ")) << result.out;
    EXPECT_EQ(AfterSpinner(result.out), kExplanation + "Here are the apps in dev:\n\n" + table(withURLs) + "\n");
    // No space lookup for the current space; the stopped app is not validated.
    EXPECT_TRUE(Received("GET", Proxy("/v2/users/user-guid-1/spaces")).empty());
    const auto validations = Received("POST", Service("/sdkgen/api/validate"));
    // Two validations are expected, for g1 and g3. The stopped g2 never reaches the validator.
    ASSERT_EQ(validations.size(), 2u);
    // Every request, including the env reads and the validations, must carry the session's
    // Authorization.
    for (const auto& request : server.Requests()) EXPECT_EQ(request.Header("Authorization"), Authorization());
  }
}

TEST_F(ListTest, ANamedSpaceIsLookedUpAmongTheUsersSpaces) {
  // The listing is scripted only under space-guid-2, so the table appears only if "Staging" is
  // resolved to its GUID from this answer.
  server.On("GET", Proxy("/v2/users/user-guid-1/spaces"),
            Answer::Json(200, R"({"total_results": 2, "resources": [
              {"metadata": {"guid": "space-guid-1"}, "entity": {"name": "dev"}},
              {"metadata": {"guid": "space-guid-2"}, "entity": {"name": "Staging"}}]})"));
  scriptApps("space-guid-2");
  const auto result = Run({"list", "Staging"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), kExplanation + "Here are the apps in Staging:\n\n" + table(false) + "\n");
  // The named space is looked up exactly once, with the same Authorization as every other request.
  ASSERT_EQ(Received("GET", Proxy("/v2/users/user-guid-1/spaces")).size(), 1u);
  EXPECT_EQ(Received("GET", Proxy("/v2/users/user-guid-1/spaces"))[0].Header("Authorization"), Authorization());

  // Names are matched exactly: "staging" is not "Staging". Nothing is listed then.
  server.ClearRequests();
  const auto missing = Run({"list", "staging"});
  EXPECT_EQ(missing.status, 1) << Describe(missing);
  EXPECT_EQ(missing.out, "FAILED\nSpace: 'staging' not found in current Org: 'my-org\n\n");
  // Once the lookup fails, the apps of the matching GUID are never asked for.
  EXPECT_TRUE(Received("GET", Proxy("/v2/spaces/space-guid-2/apps")).empty());

  // A 200 answer that is not JSON fails the lookup. Only the prefix is checked because the text
  // after "Error:[" comes from the parser.
  server.On("GET", Proxy("/v2/users/user-guid-1/spaces"), Answer::Text(200, "<html>"));
  const auto broken = Run({"list", "Staging"});
  EXPECT_EQ(broken.status, 1) << Describe(broken);
  EXPECT_TRUE(broken.out.starts_with("FAILED\nUnable to retrieve space GUID.\nError:[")) << broken.out;
}

TEST_F(ListTest, AnEmptySpaceAndAFailingListing) {
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, R"({"total_results": 0, "resources": []})"));
  auto result = Run({"list"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // With zero results, neither the legend nor the table is printed, only this one line.
  EXPECT_EQ(AfterSpinner(result.out), "There are no apps in dev\n");

  result = Run({"list"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  // In colour, the space name is wrapped in bold blue, and the reset follows the name directly.
  EXPECT_EQ(AfterSpinner(result.out), "There are no apps in \33[1;34mdev\33[0m\n");

  // A 500 with an HTML body fails the whole listing, even with --url.
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Text(500, "<html>"));
  result = Run({"list", "--url"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  // The spinner is cleared before FAILED is printed, so the failure text does not share a line
  // with a frame.
  ASSERT_NE(result.out.find(kSpinnerCleared), std::string::npos) << result.out;
  const std::string shown = AfterSpinner(result.out);
  // Only the frame of the message is fixed: FAILED, then the error in brackets, then a blank line.
  EXPECT_TRUE(shown.starts_with("FAILED\n[")) << shown;
  EXPECT_TRUE(shown.ends_with("]\n\n")) << shown;
}

TEST_F(ListTest, AFailureThatReadsLikeAnEmptySpaceIsStillAFailure) {
  // The platform's own words for an app it cannot describe, shown uncoloured: only the kind of
  // the error, not its text, makes a space empty.
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Json(200, AppsJson({{"a", "g1", "STARTED", ""}})));
  // A 404 from the env read carries the same words as the empty-space message. The run must still
  // end with status 1 and print the description as a failure.
  server.On("GET", Proxy("/v2/apps/g1/env"),
            Answer::Json(404, R"({"description": "There are no apps in this space", "error_code": "CF-X"})"));
  const auto result = Run({"list"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "FAILED\nThere are no apps in this space\n\n");
}

TEST_F(ListTest, ColoursWhenAsked) {
  scriptApps("space-guid-1");
  const auto result = Run({"list"}, /*colour=*/true);
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The expected colours are a bold green check mark, a bold magenta X, a bold blue space name and
  // a bold cyan header.
  EXPECT_TRUE(AfterSpinner(result.out)
                  .starts_with("The apps with a `\33[1;32m\u2713\33[0m` indicate the app's OpenAPI is ready for SDK "
                               "generation.\nThe apps with an `\33[1;35mX\33[0m` indicate the app's OpenAPI has "
                               "issues and\nmay not be ready for SDK generation.\n\nHere are the apps in "
                               "\33[1;34mdev\33[0m:\n\n\33[1;36mNAME"))
      << result.out;
}

TEST_F(ListTest, SpacesAndAppsOnLaterPagesAreFound) {
  // The user's spaces on two pages, the space's apps on two pages: each next page is asked for at
  // the path the platform names, with the same Authorization.
  server.OnCall("GET", Proxy("/v2/users/user-guid-1/spaces"), [](const testsupport::RecordedRequest& request) {
    // Only the second request carries page=2, and its null next_url ends the paging.
    if (request.Query("page") == "2") {
      return Answer::Json(200, R"({"total_results": 2, "next_url": null,
        "resources": [{"metadata": {"guid": "space-guid-2"}, "entity": {"name": "Staging"}}]})");
    }
    return Answer::Json(200, R"({"total_results": 2, "next_url": "/v2/users/user-guid-1/spaces?page=2",
      "resources": [{"metadata": {"guid": "space-guid-1"}, "entity": {"name": "dev"}}]})");
  });
  scriptApps("space-guid-2");
  std::string first =
      AppsJson({{"petstore-api", "g1", "STARTED", "nodejs_buildpack"}, {"legacy", "g2", "STOPPED", ""}});
  // The 16-character "total_pages": 1 that AppsJson writes is replaced with a next_url. This
  // relies on that exact text being present, because find would otherwise give npos and replace
  // would throw.
  first.replace(first.find(R"("total_pages": 1)"), 16, R"("next_url": "/v2/spaces/space-guid-2/apps?page=2")");
  const std::string page2 = AppsJson({{"an-app-with-a-rather-long-name", "g3", "STARTED", "java_buildpack"}});
  // The capture is by value, so the answer bodies live in the handler itself.
  server.OnCall("GET", Proxy("/v2/spaces/space-guid-2/apps"), [=](const testsupport::RecordedRequest& request) {
    return Answer::Json(200, request.Query("page") == "2" ? page2 : first);
  });

  const auto result = Run({"list", "Staging"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // Pages joined in order must give the same three-row table as a single page would.
  EXPECT_EQ(AfterSpinner(result.out), kExplanation + "Here are the apps in Staging:\n\n" + table(false) + "\n");
  const auto spaces = Received("GET", Proxy("/v2/users/user-guid-1/spaces"));
  ASSERT_EQ(spaces.size(), 2u);
  // The second request goes to the path named in next_url, carrying only page=2 as its query.
  EXPECT_EQ(spaces[1].rawQuery, "page=2");
  const auto apps = Received("GET", Proxy("/v2/spaces/space-guid-2/apps"));
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].rawQuery, "page=2");
  for (const auto& request : server.Requests()) EXPECT_EQ(request.Header("Authorization"), Authorization());
}

TEST_F(ListTest, NamesFromThePlatformAreShownNeverObeyed) {
  // The current space's name as the host's file holds it (JSON escapes).
  std::string cfFile = testsupport::CfConfigJson(session);
  // The 13 characters "Name": "dev" are swapped for a name holding JSON-escaped ESC and BEL.
  cfFile.replace(cfFile.find(R"("Name": "dev")"), 13, R"("Name": "dev\u001b]0;pwned\u0007")");
  home.SetCfConfig(cfFile);
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"),
            Answer::Json(200, AppsJson({{R"(evil\u001b[2J\u009b)", "g1", "STOPPED", R"(\u001b[31mjava)"}})));
  server.On("GET", Proxy("/v2/apps/g1/env"), Answer::Json(200, EnvJson("app\\u001b[8m.example", "/api.json")));
  const auto result = Run({"list", "--url"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // No raw ESC byte may reach the output, whether it came from the host's file or from the
  // platform.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.starts_with(" | Getting apps from dev\\x1b]0;pwned\\x07 ")) << result.out;
  const std::string shown = AfterSpinner(result.out);
  EXPECT_NE(shown.find("Here are the apps in dev\\x1b]0;pwned\\x07:\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n" + cell("evil\\x1b[2J\\u009b", 30) + cell("STOPPED", 24) + cell("Java", 20) + cell("X", 20) +
                       cell("https://app\\x1b[8m.example/api.json", 44) + "\n"),
            std::string::npos)
      << shown;
}

TEST_F(ListTest, NoSpaceTargetedFailsBeforeAnyRequest) {
  // An empty space GUID counts as no target, even when logged in.
  session.spaceGuid = "";
  home.LogIn(session);
  const auto result = Run({"list"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(result.out, "FAILED\nNo space targeted. Use 'nimbra target -s SPACE' to target a space.\n\n");
  // The check happens before any request, so the server sees nothing.
  EXPECT_TRUE(server.Requests().empty());

  // The command is named in the host's command colour, as the login message names its command.
  const auto coloured = Run({"list"}, /*colour=*/true);
  EXPECT_EQ(coloured.status, 1) << Describe(coloured);
  // The suggested command appears in bold yellow, with the reset right after it.
  EXPECT_NE(coloured.out.find("Use '\33[1;33mnimbra target -s SPACE\33[0m' to target"), std::string::npos)
      << coloured.out;
}

TEST_F(ListTest, TheLoginIsCheckedFirst) {
  home.SetCfConfig(testsupport::CfConfigJson(session, /*loggedIn=*/false));
  // With extra arguments too, the login message is shown rather than any complaint about the
  // arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"list", "a", "b"}}) {
    const auto result = Run(args);
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_EQ(result.out, "FAILED\nNot logged in. Use 'nimbra login' to log in.\n\n");
  }
  // No request is made in either run.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

/*
 * Tests the Cloud Foundry client against two loopback servers. The fixture's `server` plays both
 * the platform API and the SDK service's validate endpoint. `appHost` is a TLS server standing in
 * for the apps' own routes. Each test registers canned answers (apps pages, environment bodies,
 * verdicts), calls a lookup, listing or paging function, and checks the result, the exact error
 * text and the requests each server recorded. Parameterised tests run once with colour off and
 * once with it on, so expected messages are built through Plain and Bold rather than written out.
 */
#include <memory>
#include <optional>

#include "client_support.hpp"
#include "plugin/api/cf_pages.hpp"
#include "plugin/models/cloud_foundry.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "support/scoped_env.hpp"

namespace {

using testsupport::Bold;
using testsupport::Plain;
using plugin::api::AppRow;
using plugin::api::cloudFoundryAPI;
using plugin::api::DefinitionLookup;
using testsupport::Answer;
using testsupport::kToken;
using testsupport::LoopbackServer;

// Every test lists the apps of "space-1", so requests recorded under this path are exactly the
// listing pages that were read.
constexpr const char* kAppsPath = "/v2/spaces/space-1/apps";

// AppsPage turns each field into JSON: guid into metadata, the rest into entity. An empty
// buildpack becomes JSON null, while detected is always written as a string, even when empty.
struct App {
  std::string guid;
  std::string name;
  std::string state;
  std::string buildpack;
  std::string detected;
};

// One page of the apps of a space; `next` is the next page's path ("" for none).
std::string AppsPage(const std::vector<App>& apps, long total = -1, const std::string& next = "") {
  // Resources are joined with commas. {"g-1","petstore","STARTED","",""} becomes one resource with
  // "buildpack":null and "detected_buildpack":"".
  std::string resources;
  for (const auto& a : apps) {
    if (!resources.empty()) resources += ",";
    resources += R"({"metadata":{"guid":")" + a.guid + R"("},"entity":{"name":")" + a.name + R"(","state":")" +
                 a.state + R"(","buildpack":)" + (a.buildpack.empty() ? "null" : "\"" + a.buildpack + "\"") +
                 R"(,"detected_buildpack":")" + a.detected + R"(","health_check_timeout":null}})";
  }
  // A negative total means "count the apps given", so a caller can pass a total that disagrees
  // with the resources, as the empty-space test does with 0. total_pages is always 1, and next_url
  // is null when `next` is empty.
  return R"({"total_results":)" + std::to_string(total < 0 ? static_cast<long>(apps.size()) : total) +
         R"(,"total_pages":1,"next_url":)" + (next.empty() ? "null" : "\"" + next + "\"") + R"(,"resources":[)" +
         resources + "]}";
}

// An environment body; `spec` is the JSON value of OPENAPI_SPEC (nullopt: not set).
std::string Env(const std::string& route, std::optional<std::string> spec) {
  const std::string uris = route.empty() ? "[]" : "[\"" + route + "\"]";
  // `spec` is spliced in as a raw JSON value. Callers therefore pass quoted strings, or bare null
  // or 42, to test the non-string cases; nullopt leaves environment_json empty.
  return R"({"staging_env_json":{},"running_env_json":{},"system_env_json":{"VCAP_SERVICES":{}},)"
         R"("environment_json":{)" +
         (spec ? R"("OPENAPI_SPEC":)" + *spec : std::string()) +
         R"(},"application_env_json":{"VCAP_APPLICATION":{"application_uris":)" + uris + R"(,"limits":{"mem":256}}}})";
}

class CloudFoundryTest : public testsupport::ClientTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it selects the catalogue and the colour decision, and
    // initialises HTTP before any client is made.
    testsupport::ClientTest::SetUp();
    // The apps publish their definitions over https; the test's authority signs the app host.
    const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
    // The certificate file lets the client trust the TLS app host, which signs with the test
    // authority's key.
    env.Set("SSL_CERT_FILE", tls + "/cert.pem");
    appHost = std::make_unique<LoopbackServer>(LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"});
    route = "127.0.0.1:" + std::to_string(appHost->Port());
  }
  // A fresh client each call. The platform URL and the validator both point at `server`, so
  // validation requests are recorded there under /sdkgen/api/validate.
  cloudFoundryAPI Client() {
    return cloudFoundryAPI(server.Url(), std::make_shared<plugin::api::openAPIValidator>(server.Url()));
  }
  testsupport::ScopedEnv env;
  std::unique_ptr<LoopbackServer> appHost;
  std::string route;
};

// Only the matching app's environment is fetched. Platform requests carry the token, while the
// definition fetch from the app host carries no Authorization header.
TEST_P(CloudFoundryTest, FindsTheAppsDefinitionUrl) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-0", "other", "STARTED", "", ""},
                                                          {"g-1", "petstore", "STARTED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));

  const auto lookup = Client().GetAppsOpenAPIURL("petstore", "space-1", kToken);
  ASSERT_TRUE(lookup.has_value()) << lookup.error().message;
  EXPECT_EQ(lookup->url, "https://" + route + "/docs/api.json");
  EXPECT_TRUE(lookup->answered);
  EXPECT_EQ(server.Requests("GET", kAppsPath).at(0).Header("Authorization"), kToken);
  EXPECT_EQ(server.Requests("GET", "/v2/apps/g-1/env").at(0).Header("Authorization"), kToken);
  EXPECT_TRUE(server.Requests("GET", "/v2/apps/g-0/env").empty());
  EXPECT_FALSE(appHost->Requests().at(0).HasHeader("Authorization"));
}

// `answered` is true only when the app host served the definition's path; "/missing.json" has no
// handler there, so it stays false. An empty string, null or a number leave the URL unset without
// making the lookup fail.
TEST_P(CloudFoundryTest, LookupRecordsWithoutAnError) {
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));
  const struct {
    std::string env;
    std::optional<std::string> url;  // none: no definition path set
    bool answered;
  } cases[] = {
      {Env(route, R"("/docs/api.json")"), "https://" + route + "/docs/api.json", true},
      {Env(route, R"("/missing.json")"), "https://" + route + "/missing.json", false},
      // No separator is added: the path is appended to the route as it is.
      {Env(route, R"("docs/api.json")"), "https://" + route + "docs/api.json", false},
      {Env(route, std::nullopt), std::nullopt, false},
      {Env(route, R"("")"), std::nullopt, false},
      {Env(route, "null"), std::nullopt, false},
      {Env(route, "42"), std::nullopt, false},
      {Env("", R"("/docs/api.json")"), "https:///docs/api.json", false},
  };
  // The listing answer stays fixed. Each iteration re-registers the environment answer, then looks
  // the app up afresh.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}})));
  for (const auto& c : cases) {
    server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, c.env));
    const auto lookup = Client().GetAppsOpenAPIURL("petstore", "space-1", kToken);
    ASSERT_TRUE(lookup.has_value()) << c.env << "\n" << lookup.error().message;
    EXPECT_EQ(lookup->url, c.url) << c.env;
    EXPECT_EQ(lookup->answered, c.answered) << c.env;
  }
  // Nothing is validated by a lookup.
  EXPECT_TRUE(server.Requests("POST", "/sdkgen/api/validate").empty());
}

// Serves the apps of space-1 as pages chosen by the "page" query: page 1 without one.
void ServePages(LoopbackServer& server, const std::vector<std::string>& pages) {
  // The page number comes from the "page" query, and 1 when it is absent. A number past the last
  // page gets a 404 HTML body: with two pages, "?page=3" gets the 404.
  server.OnCall("GET", kAppsPath, [pages](const testsupport::RecordedRequest& r) {
    const std::size_t page = r.Query("page").empty() ? 1 : std::stoul(r.Query("page"));
    return page <= pages.size() ? Answer::Json(200, pages[page - 1]) : Answer::Text(404, "<html>no such page");
  });
}

TEST_P(CloudFoundryTest, AnAppIsLookedUpOnEveryPageUntilFoundAndSpelledExactly) {
  // Page 1 holds "PetStore", which does not match "petstore"; page 2 holds the match; page 3 holds
  // an unrelated app.
  ServePages(server, {AppsPage({{"g-1", "PetStore", "STARTED", "", ""}}, 3, "/v2/spaces/space-1/apps?page=2"),
                      AppsPage({{"g-2", "petstore", "STARTED", "", ""}}, 3, "/v2/spaces/space-1/apps?page=3"),
                      AppsPage({{"g-3", "other", "STARTED", "", ""}}, 3)});
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, std::nullopt)));
  auto client = Client();

  // Found on the second page: the third is not asked for.
  const auto lookup = client.GetAppsOpenAPIURL("petstore", "space-1", kToken);
  ASSERT_TRUE(lookup.has_value()) << lookup.error().message;
  EXPECT_FALSE(lookup->url.has_value());
  auto pages = server.Requests("GET", kAppsPath);
  ASSERT_EQ(pages.size(), 2u);
  // The first request has no query. The second uses exactly the query from page 1's next_url.
  EXPECT_EQ(pages[0].rawQuery, "");
  EXPECT_EQ(pages[1].rawQuery, "page=2");
  EXPECT_EQ(pages[1].Header("Authorization"), kToken);

  // Letter case counts: every page is read, then the app does not exist.
  server.ClearRequests();
  const auto missing = client.GetAppsOpenAPIURL("PETSTORE", "space-1", kToken);
  ASSERT_FALSE(missing.has_value());
  // Nothing matches "PETSTORE" on any page, so all three pages are read and the error is bold red
  // (31).
  EXPECT_EQ(missing.error().message, Bold("PETSTORE does not exist in this space", 31));
  pages = server.Requests("GET", kAppsPath);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].rawQuery, "page=3");
}

TEST_P(CloudFoundryTest, TheAppsOfEveryPage) {
  // Runtime names come from detected_buildpack here: "java" shows as "Java" and "go" as "GO".
  ServePages(server, {AppsPage({{"g-1", "first", "STOPPED", "", "java"}}, 2, "/v2/spaces/space-1/apps?page=2"),
                      AppsPage({{"g-2", "second", "STOPPED", "", "go"}}, 2)});
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, std::nullopt)));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, std::nullopt)));
  const auto apps = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].name, "first");
  EXPECT_EQ((*apps)[0].runtime, "Java");
  EXPECT_EQ((*apps)[1].name, "second");
  EXPECT_EQ((*apps)[1].runtime, "GO");
  EXPECT_EQ(server.Requests("GET", kAppsPath).size(), 2u);

  // A page that fails fails the listing, as the first one would.
  ServePages(server, {AppsPage({{"g-1", "first", "STOPPED", "", "java"}}, 2, "/v2/spaces/space-1/apps?page=2")});
  const auto broken = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "[invalid character '<' looking for beginning of value]");
}

// Both cases name a next page on another host: one absolute, one scheme-relative. Each is refused
// after the single first request.
TEST_P(CloudFoundryTest, ANextPageOffTheEndpointIsRefusedAndAnEndlessListIsCut) {
  const struct {
    const char* next;
    std::string message;
  } cases[] = {
      {"https://elsewhere.example/v2/spaces/space-1/apps?page=2",
       R"([next page "https://elsewhere.example/v2/spaces/space-1/apps?page=2" is not a path on the Cloud Foundry API])"},
      {"//elsewhere.example/v2/apps",
       R"([next page "//elsewhere.example/v2/apps" is not a path on the Cloud Foundry API])"},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    ServePages(server, {AppsPage({{"g-1", "petstore", "STARTED", "", ""}}, 2, c.next)});
    const auto apps = Client().GetValidatedAppsWithURLs("space-1", kToken);
    ASSERT_FALSE(apps.has_value()) << c.next;
    EXPECT_EQ(apps.error().message, c.message);
    EXPECT_EQ(server.Requests().size(), 1u) << c.next;
  }

  // A list that names a next page for ever is read up to the bound, then refused.
  server.ClearRequests();
  // Every answer names page 2 again, so the list never ends. The callback accepts each page, and
  // the last argument, 3, bounds how many pages are read: exactly 3 requests, then the error.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({}, 1, "/v2/spaces/space-1/apps?page=2")));
  const auto pages = plugin::api::ForEachPage<plugin::models::CloudFoundryAppsAPIResponse>(
      server.Url(), server.Url(kAppsPath), kToken, [](plugin::models::CloudFoundryAppsAPIResponse&) { return true; },
      3);
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error().message, "the list goes on past 3 pages");
  EXPECT_EQ(server.Requests().size(), 3u);
}

// A page of `count` entries "{}", which the platform never sends: each makes a whole record.
std::string EmptyEntriesPage(std::size_t count, const std::string& next = "") {
  // The entries are joined with commas, so a count of 3 gives "[{},{},{}]". total_results stays 1
  // whatever the count.
  std::string resources = "{}";
  for (std::size_t i = 1; i < count; ++i) resources += ",{}";
  return R"({"total_results":1,"next_url":)" + (next.empty() ? "null" : "\"" + next + "\"") + R"(,"resources":[)" +
         resources + "]}";
}

TEST_P(CloudFoundryTest, AListingTooLargeToHoldIsRefused) {
  // One large page: decoding it would take many times its size.
  const std::string large = EmptyEntriesPage(140000);
  server.On("GET", kAppsPath, Answer::Json(200, large));
  const std::string tooLarge = "[json: too large to decode: a " + std::to_string(large.size()) +
                               "-byte document may take at most " + std::to_string(8 * large.size()) +
                               " bytes of memory]";
  EXPECT_EQ(Client().GetValidatedAppsWithURLs("space-1", kToken).error().message, tooLarge);

  // Small pages, each within what a small page may take, that add up.
  std::vector<std::string> pages;
  // Eight pages of 1500 entries each, each naming the next. After six pages there are 9000
  // entries; the seventh brings 10500, past 10000. So 7 requests are made and page 8 is never
  // asked for.
  for (int page = 1; page <= 8; ++page) {
    pages.push_back(EmptyEntriesPage(1500, page < 8 ? "/v2/spaces/space-1/apps?page=" + std::to_string(page + 1) : ""));
  }
  ServePages(server, pages);
  server.ClearRequests();
  EXPECT_EQ(Client().GetAppsOpenAPIURL("petstore", "space-1", kToken).error().message,
            "[the space lists more than 10000 apps]");
  EXPECT_EQ(server.Requests().size(), 7u);
}

// The base keeps its own "/cf" path, and the next page is appended to it. Accepted are paths
// starting with one "/" and holding no dot segment; dots inside the query or inside a segment's
// name are fine. Refused are absolute and scheme-relative URLs, "/\\" and "@" prefixes, relative
// paths, and ".." or "." segments, including percent-encoded ones.
TEST(NextPageURL, OnlyAPathOnTheEndpoint) {
  const struct {
    const char* next;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"/v2/spaces/s/apps?order-direction=asc&page=2&results-per-page=50",
       "https://cfproxy.example/cf/v2/spaces/s/apps?order-direction=asc&page=2&results-per-page=50"},
      {"/v2/apps?q=name:a/../b", "https://cfproxy.example/cf/v2/apps?q=name:a/../b"},  // dots in the query
      {"/v2/...hidden/x", "https://cfproxy.example/cf/v2/...hidden/x"},
      {"https://elsewhere.example/v2/apps", nullptr},
      {"//elsewhere.example/v2/apps", nullptr},
      {"/\\elsewhere.example/v2/apps", nullptr},
      {"@elsewhere.example/v2/apps", nullptr},  // would make the endpoint's host a user name
      {"v2/apps?page=2", nullptr},
      {"/v2/../../admin", nullptr},
      {"/v2/%2e%2E/admin", nullptr},
      {"/./v2/apps", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = plugin::api::NextPageURL("https://cfproxy.example/cf", c.next);
    if (c.url == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.next;
    } else {
      ASSERT_TRUE(url.has_value()) << c.next;
      EXPECT_EQ(*url, c.url);
    }
  }
}

TEST_P(CloudFoundryTest, NoSpaceTargetedFailsBeforeAnyRequest) {
  // The command inside the message is bold yellow (33). Both calls must fail before any request
  // reaches the server.
  const std::string message =
      "No space targeted. Use '" + Bold("nimbra target -s SPACE", 33) + "' to target a space.";
  auto client = Client();
  EXPECT_EQ(client.GetAppsOpenAPIURL("petstore", "", kToken).error().message, message);
  EXPECT_EQ(client.GetValidatedAppsWithURLs("", kToken).error().message, message);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_P(CloudFoundryTest, TextFromThePlatformIsShownEscaped) {
  // ESC and BEL (window title), a C1 CSI, a carriage return: as JSON sends them.
  const std::string shownName = "evil\\x1b]0;pwned\\x07\\u009b2J\\x0d";
  // The name is sent with JSON escapes, so the client decodes it into real control bytes.
  ServePages(server, {AppsPage({{"g-1", R"(evil\u001b]0;pwned\u0007\u009b2J\r)", "STOPPED", "", ""}})});
  // The platform's error texts and the app's name in the lookup's messages.
  server.On("GET", "/v2/apps/g-1/env",
            Answer::Json(403, R"({"description":"not \u001b[2Jallowed","error_code":"CF-NotAuthorized"})"));
  // The raw name is passed as decoded bytes: U+009B is "\xc2\x9b" in UTF-8. The literal is split
  // before "2J" so the 2 does not extend the hex escape. The 403 description's ESC is shown
  // escaped.
  EXPECT_EQ(Client().GetAppsOpenAPIURL("evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "space-1", kToken).error().message,
            Bold("not \\x1b[2Jallowed", 31));
  // A plain-text 502 body is shown escaped too, after a prefix that names the app in blue (34).
  server.On("GET", "/v2/apps/g-1/env", Answer::Text(502, "\x1b[2JBad Gateway"));
  EXPECT_EQ(Client().GetAppsOpenAPIURL("evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "space-1", kToken).error().message,
            "There was an error getting '" + Plain(shownName, 34) + "'s' URI and OpenAPI URL. \n" +
                Bold("\\x1b[2JBad Gateway", 31));
}

TEST_P(CloudFoundryTest, EnvironmentErrors) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}})));
  // The prefix used by failures that carry no platform description.
  const std::string errorStart = "There was an error getting '" + Plain("petstore", 34) + "'s' URI and OpenAPI URL. \n";
  const struct {
    Answer answer;
    std::string message;
  } cases[] = {
      {Answer::Json(404, R"({"code":100004,"description":"The app could not be found: g-1","error_code":"CF-AppNotFound"})"),
       Bold("The app could not be found: g-1", 31)},
      // "error_code" anywhere marks an error body, even inside a variable's value.
      {Answer::Json(200, Env(route, R"("/error_code/api.json")")), Bold("", 31)},
      {Answer::Text(502, "<html>Bad Gateway</html>"), errorStart + Bold("<html>Bad Gateway</html>", 31)},
      {Answer::EmptyReply(), errorStart + Bold("", 31)},
  };
  for (const auto& c : cases) {
    server.On("GET", "/v2/apps/g-1/env", c.answer);
    const auto url = Client().GetAppsOpenAPIURL("petstore", "space-1", kToken);
    ASSERT_FALSE(url.has_value()) << c.message;
    EXPECT_EQ(url.error().message, c.message);
  }
}

TEST_P(CloudFoundryTest, AppsRequestErrorsAreErrorLists) {
  // A 200 HTML body fails on its first character. Both entry points report it as a bracketed list
  // of errors.
  server.On("GET", kAppsPath, Answer::Text(200, "<html>"));
  auto client = Client();
  EXPECT_EQ(client.GetAppsOpenAPIURL("petstore", "space-1", kToken).error().message,
            "[invalid character '<' looking for beginning of value]");
  EXPECT_EQ(client.GetValidatedAppsWithURLs("space-1", kToken).error().message,
            "[invalid character '<' looking for beginning of value]");

  // A port whose server was just stopped gives a connection failure. Only the message's start is
  // checked, since it is passed through from the HTTP layer.
  const int port = testsupport::ClosedPort();
  cloudFoundryAPI unreachable("http://127.0.0.1:" + std::to_string(port),
                              std::make_shared<plugin::api::openAPIValidator>(server.Url()));
  const auto result = unreachable.GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("[Failed to connect to 127.0.0.1 port " + std::to_string(port)));
}

TEST_P(CloudFoundryTest, ASpaceWithoutAppsHasNoRows) {
  // The platform's count decides: apps it does not count are not looked up.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}}, 0)));
  const auto apps = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  EXPECT_TRUE(apps->empty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_P(CloudFoundryTest, TheAppsWithTheirDefinitionsAndVerdicts) {
  // The expected runtimes below show that a set buildpack is used before detected_buildpack.
  // "java_buildpack" gives Java, "nodejs_buildpack" gives Node, and "custom" gives none even
  // though "java" was detected.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", "java_buildpack"},
                                                          {"g-2", "stopped", "STOPPED", "nodejs_buildpack", ""},
                                                          {"g-3", "gone", "STARTED", "custom", "java"},
                                                          {"g-4", "worker", "CRASHED", "", ""},
                                                          {"g-5", "no-path", "STARTED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  server.On("GET", "/v2/apps/g-3/env", Answer::Json(200, Env(route, R"("/gone.json")")));
  server.On("GET", "/v2/apps/g-4/env", Answer::Json(200, Env("", std::nullopt)));
  server.On("GET", "/v2/apps/g-5/env", Answer::Json(200, Env(route, std::nullopt)));
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));
  const std::string goodURL = "https://" + route + "/docs/api.json";
  const std::string goneURL = "https://" + route + "/gone.json";
  // The service can read what this machine could not.
  server.OnCall("POST", "/sdkgen/api/validate", [&](const testsupport::RecordedRequest& r) {
    // PASS for both started apps' URLs. "/gone.json" passes even though the app host cannot serve
    // it, so the verdict does not depend on `answered`.
    return Answer::Json(200, r.Query("url") == goodURL || r.Query("url") == goneURL ? R"({"status":"PASS"})"
                                                                                    : R"({"status":"FAIL"})");
  });

  const auto apps = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  const struct {
    const char* name;
    const char* state;
    std::optional<std::string_view> runtime;
    std::optional<std::string> url;
    bool answered;
    bool valid;
  } expected[] = {
      {"petstore", "STARTED", "Java", goodURL, true, true},
      {"stopped", "STOPPED", "Node", goodURL, true, false},
      {"gone", "STARTED", std::nullopt, goneURL, false, true},
      {"worker", "CRASHED", std::nullopt, std::nullopt, false, false},
      {"no-path", "STARTED", std::nullopt, std::nullopt, false, false},
  };
  ASSERT_EQ(apps->size(), std::size(expected));
  for (std::size_t i = 0; i < apps->size(); ++i) {
    const AppRow& row = (*apps)[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.state, expected[i].state);
    EXPECT_EQ(row.runtime, expected[i].runtime);
    EXPECT_EQ(row.definition.url, expected[i].url);
    EXPECT_EQ(row.definition.answered, expected[i].answered);
    EXPECT_EQ(row.valid, expected[i].valid);
  }

  // Only started apps that name a definition are validated, each with its plain URL.
  const auto validations = server.Requests("POST", "/sdkgen/api/validate");
  // g-1 and g-3 are the only started apps with a definition. Stopped g-2 still gets a URL but no
  // verdict; g-4 and g-5 name no definition.
  ASSERT_EQ(validations.size(), 2u);
  EXPECT_EQ(validations[0].Query("url"), goodURL);
  EXPECT_EQ(validations[1].Query("url"), goneURL);
  EXPECT_EQ(validations[1].Header("Authorization"), kToken);
  EXPECT_EQ(server.Requests("GET", "/v2/apps/g-2/env").size(), 1u);  // stopped: still looked up
  // g-1 and g-2 both fetched "/docs/api.json"; the count is taken before the second listing adds
  // more requests.
  EXPECT_EQ(appHost->Requests("GET", "/docs/api.json").size(), 2u);

  // For a table without URLs: the same apps and verdicts, and no definition handed back.
  const auto withoutURLs = Client().GetValidatedAppsWithoutURLs("space-1", kToken);
  ASSERT_TRUE(withoutURLs.has_value()) << withoutURLs.error().message;
  ASSERT_EQ(withoutURLs->size(), std::size(expected));
  for (std::size_t i = 0; i < withoutURLs->size(); ++i) {
    const AppRow& row = (*withoutURLs)[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.runtime, expected[i].runtime);
    EXPECT_EQ(row.valid, expected[i].valid);
    EXPECT_FALSE(row.definition.url.has_value());
    EXPECT_FALSE(row.definition.answered);
  }
}

TEST_P(CloudFoundryTest, OneFailingLookupFailsTheWholeTable) {
  // The first app's lookup succeeds and the second's gets a 403. The table fails as a whole with
  // the second's description.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "a", "STARTED", "", ""}, {"g-2", "b", "STOPPED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, std::nullopt)));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(403, R"({"description":"not allowed","error_code":"CF-NotAuthorized"})"));
  const auto apps = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error().message, Bold("not allowed", 31));
}

// Bool() supplies false, then true; ColorName turns them into the suffixes ColorOff and ColorOn.
INSTANTIATE_TEST_SUITE_P(Colors, CloudFoundryTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

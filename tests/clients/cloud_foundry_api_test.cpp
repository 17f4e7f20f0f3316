/*
 * Tests the Cloud Foundry client against a loopback server that plays the platform API and the
 * validation endpoint, plus a TLS loopback host serving the apps' definitions. Helpers build apps
 * pages and environment bodies as raw JSON, so a test can put escapes, nulls or odd values
 * straight into what the client parses. The fixture is instantiated once per Bool value, and
 * expected texts go through Bold, Plain and ColorsOn checks so they hold either way. Each test
 * registers answers with On or OnCall, calls the client, then checks both the result and the
 * recorded requests.
 */
#include <memory>
#include <optional>

#include "client_support.hpp"
#include "plugin/api/apps_table.hpp"
#include "plugin/api/cf_pages.hpp"
#include "plugin/models/cloud_foundry.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "support/scoped_env.hpp"

namespace {

using testsupport::Bold;
using testsupport::Plain;
using plugin::api::cloudFoundryAPI;
using testsupport::Answer;
using testsupport::kToken;
using testsupport::LoopbackServer;

// The apps listing of space "space-1"; answers are registered on it and recorded requests looked
// up by it.
constexpr const char* kAppsPath = "/v2/spaces/space-1/apps";

// One entry of an apps page: guid, name, state, the set buildpack and the detected one.
struct App {
  std::string guid;
  std::string name;
  std::string state;
  std::string buildpack;
  std::string detected;
};

// One page of the apps of a space; `next` is the next page's path ("" for none).
std::string AppsPage(const std::vector<App>& apps, long total = -1, const std::string& next = "") {
  std::string resources;
  for (const auto& a : apps) {
    if (!resources.empty()) resources += ",";
    resources += R"({"metadata":{"guid":")" + a.guid + R"("},"entity":{"name":")" + a.name + R"(","state":")" +
                 a.state + R"(","buildpack":)" + (a.buildpack.empty() ? "null" : "\"" + a.buildpack + "\"") +
                 R"(,"detected_buildpack":")" + a.detected + R"(","health_check_timeout":null}})";
  }
  // A negative total falls back to the number of apps given. total_pages is always 1, so the
  // paging tests vary next_url alone.
  return R"({"total_results":)" + std::to_string(total < 0 ? static_cast<long>(apps.size()) : total) +
         R"(,"total_pages":1,"next_url":)" + (next.empty() ? "null" : "\"" + next + "\"") + R"(,"resources":[)" +
         resources + "]}";
}

// An environment body; `spec` is the JSON value of OPENAPI_SPEC (nullopt: not set).
std::string Env(const std::string& route, std::optional<std::string> spec) {
  const std::string uris = route.empty() ? "[]" : "[\"" + route + "\"]";
  // spec is inserted as a raw JSON value, so tests can send a string, null or a number; nullopt
  // leaves the OPENAPI_SPEC key out entirely.
  return R"({"staging_env_json":{},"running_env_json":{},"system_env_json":{"VCAP_SERVICES":{}},)"
         R"("environment_json":{)" +
         (spec ? R"("OPENAPI_SPEC":)" + *spec : std::string()) +
         R"(},"application_env_json":{"VCAP_APPLICATION":{"application_uris":)" + uris + R"(,"limits":{"mem":256}}}})";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), with no validation: the two
// bytes of "é" count as 1, and each byte of a colour escape counts as one point.
std::size_t CodePoints(const std::string& text) {
  std::size_t points = 0;
  for (const char c : text) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return points;
}

// Pads to a width counted in code points, as the table does.
std::string Pad(const std::string& text, std::size_t width) {
  // A text already at or past the width gets no padding.
  const std::size_t points = CodePoints(text);
  return text + std::string(points < width ? width - points : 0, ' ');
}

// Gives each test a platform server from ClientTest, a TLS app host and the host:port route the
// apps' environments name.
class CloudFoundryTest : public testsupport::ClientTest {
 protected:
  void SetUp() override {
    testsupport::ClientTest::SetUp();
    // The apps publish their definitions over https; the test's authority signs the app host.
    const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
    // Makes the client trust the test's certificate when it fetches a definition from the app host
    // over https.
    env.Set("SSL_CERT_FILE", tls + "/cert.pem");
    appHost = std::make_unique<LoopbackServer>(LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"});
    route = "127.0.0.1:" + std::to_string(appHost->Port());
  }
  cloudFoundryAPI Client() {
    // A fresh client per call; its validator talks to the same loopback server, which TheAppTable
    // answers at /sdkgen/api/validate.
    return cloudFoundryAPI(server.Url(), std::make_shared<plugin::api::openAPIValidator>(server.Url()));
  }
  testsupport::ScopedEnv env;
  std::unique_ptr<LoopbackServer> appHost;
  std::string route;
};

TEST_P(CloudFoundryTest, FindsTheAppsDefinitionUrl) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-0", "other", "STARTED", "", ""},
                                                          {"g-1", "petstore", "STARTED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  // The app host serves the definition, so the URL comes back plain rather than in the red form an
  // unreachable one gets.
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));

  const auto url = Client().GetAppsOpenAPIURL("petstore", "space-1", kToken);
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(*url, "https://" + route + "/docs/api.json");
  EXPECT_EQ(server.Requests("GET", kAppsPath).at(0).Header("Authorization"), kToken);
  EXPECT_EQ(server.Requests("GET", "/v2/apps/g-1/env").at(0).Header("Authorization"), kToken);
  // Only the app named "petstore" has its environment read; "other" is skipped.
  EXPECT_TRUE(server.Requests("GET", "/v2/apps/g-0/env").empty());
  // The platform token is not sent on to the app's own host.
  EXPECT_FALSE(appHost->Requests().at(0).HasHeader("Authorization"));
}

TEST_P(CloudFoundryTest, LookupTextsWithoutAnError) {
  const std::string noPath = "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`";
  // Only /docs/api.json is served, so every other path comes back in the Plain(…, 31) form of an
  // unreachable URL.
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));
  const struct {
    std::string env;
    std::string text;
  } cases[] = {
      {Env(route, R"("/docs/api.json")"), "https://" + route + "/docs/api.json"},
      {Env(route, R"("/missing.json")"), Plain("https://" + route + "/missing.json", 31)},
      // No separator is added: the path is appended to the route as it is.
      {Env(route, R"("docs/api.json")"), Plain("https://" + route + "docs/api.json", 31)},
      {Env(route, std::nullopt), noPath},
      {Env(route, R"("")"), noPath},
      {Env(route, "null"), noPath},
      {Env(route, "42"), noPath},
      {Env("", R"("/docs/api.json")"), Plain("https:///docs/api.json", 31)},
  };
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}})));
  for (const auto& c : cases) {
    // Each case registers a new answer on the same route, and its assertions expect that latest
    // answer to be the one served.
    server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, c.env));
    const auto url = Client().GetAppsOpenAPIURL("petstore", "space-1", kToken);
    ASSERT_TRUE(url.has_value()) << c.env << "\n" << url.error().message;
    EXPECT_EQ(*url, c.text) << c.env;
  }
}

// Serves the apps of space-1 as pages chosen by the "page" query: page 1 without one.
void ServePages(LoopbackServer& server, const std::vector<std::string>& pages) {
  server.OnCall("GET", kAppsPath, [pages](const testsupport::RecordedRequest& r) {
    // Example: "page=2" serves pages[1]; a page past the list gets a 404 HTML body, which the
    // client then fails to parse as JSON.
    const std::size_t page = r.Query("page").empty() ? 1 : std::stoul(r.Query("page"));
    return page <= pages.size() ? Answer::Json(200, pages[page - 1]) : Answer::Text(404, "<html>no such page");
  });
}

// The rows of a table: what follows the header line and the end of its colour.
std::string Rows(const std::string& table) {
  // The header is Bold(line + "\n", 36), so with colours on its reset code comes right after the
  // newline and is removed here.
  std::string rows = table.substr(table.find('\n') + 1);
  if (rows.starts_with("\x1b[0m")) rows.erase(0, 4);
  return rows;
}

TEST_P(CloudFoundryTest, AnAppIsLookedUpOnEveryPageUntilFoundAndSpelledExactly) {
  // Page 1 holds "PetStore", which does not match "petstore"; the match is on page 2.
  ServePages(server, {AppsPage({{"g-1", "PetStore", "STARTED", "", ""}}, 3, "/v2/spaces/space-1/apps?page=2"),
                      AppsPage({{"g-2", "petstore", "STARTED", "", ""}}, 3, "/v2/spaces/space-1/apps?page=3"),
                      AppsPage({{"g-3", "other", "STARTED", "", ""}}, 3)});
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, std::nullopt)));
  auto client = Client();

  // Found on the second page: the third is not asked for.
  const auto url = client.GetAppsOpenAPIURL("petstore", "space-1", kToken);
  ASSERT_TRUE(url.has_value()) << url.error().message;
  // A found app without OPENAPI_SPEC is a successful lookup whose text is the no-path message, not
  // an error.
  EXPECT_EQ(*url, "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`");
  auto pages = server.Requests("GET", kAppsPath);
  ASSERT_EQ(pages.size(), 2u);
  // The first page is fetched without a query; the second uses the query from page 1's next_url.
  EXPECT_EQ(pages[0].rawQuery, "");
  EXPECT_EQ(pages[1].rawQuery, "page=2");
  EXPECT_EQ(pages[1].Header("Authorization"), kToken);

  // Letter case counts: every page is read, then the app does not exist.
  server.ClearRequests();
  const auto missing = client.GetAppsOpenAPIURL("PETSTORE", "space-1", kToken);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, Bold("PETSTORE does not exist in this space", 31));
  pages = server.Requests("GET", kAppsPath);
  // With no match all three pages are read, page 3 through the next_url of page 2.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].rawQuery, "page=3");
}

TEST_P(CloudFoundryTest, TheTableHoldsTheAppsOfEveryPage) {
  ServePages(server, {AppsPage({{"g-1", "first", "STOPPED", "", "java"}}, 2, "/v2/spaces/space-1/apps?page=2"),
                      AppsPage({{"g-2", "second", "STOPPED", "", "go"}}, 2)});
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, std::nullopt)));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, std::nullopt)));
  const auto table = Client().GetValidatedAppsWithoutURLs("space-1", kToken);
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const std::string rows = Rows(*table);
  // Detected "java" and "go" become "Java" and "GO", and stopped apps get the X mark without any
  // validation.
  EXPECT_EQ(rows, Pad("first", 30) + Pad(Bold("STOPPED", 35), 24) + Pad("Java", 20) + Pad(Bold("X", 35), 20) + "\n" +
                      Pad("second", 30) + Pad(Bold("STOPPED", 35), 24) + Pad("GO", 20) + Pad(Bold("X", 35), 20) + "\n");
  EXPECT_EQ(server.Requests("GET", kAppsPath).size(), 2u);

  // A page that fails fails the listing, as the first one would.
  ServePages(server, {AppsPage({{"g-1", "first", "STOPPED", "", "java"}}, 2, "/v2/spaces/space-1/apps?page=2")});
  const auto broken = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "[invalid character '<' looking for beginning of value]");
}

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
    const auto table = Client().GetValidatedAppsWithURLs("space-1", kToken);
    ASSERT_FALSE(table.has_value()) << c.next;
    EXPECT_EQ(table.error().message, c.message);
    // Only page 1 is requested; the refused next page is never fetched.
    EXPECT_EQ(server.Requests().size(), 1u) << c.next;
  }

  // A list that names a next page for ever is read up to the bound, then refused.
  server.ClearRequests();
  // Every answer names page 2 again and this route answers any query, so the list never ends on
  // its own.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({}, 1, "/v2/spaces/space-1/apps?page=2")));
  // ForEachPage is called directly with a bound of 3 and a callback that returns true for every
  // page.
  const auto pages = plugin::api::ForEachPage<plugin::models::CloudFoundryAppsAPIResponse>(
      server.Url(), server.Url(kAppsPath), kToken, [](plugin::models::CloudFoundryAppsAPIResponse&) { return true; },
      3);
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error().message, "the list goes on past 3 pages");
  // Exactly three pages are read before the listing is refused.
  EXPECT_EQ(server.Requests().size(), 3u);
}

// A page of `count` entries "{}", which the platform never sends: each makes a whole record.
std::string EmptyEntriesPage(std::size_t count, const std::string& next = "") {
  std::string resources = "{}";
  // Example: a count of 3 gives "{},{},{}".
  for (std::size_t i = 1; i < count; ++i) resources += ",{}";
  return R"({"total_results":1,"next_url":)" + (next.empty() ? "null" : "\"" + next + "\"") + R"(,"resources":[)" +
         resources + "]}";
}

TEST_P(CloudFoundryTest, AListingTooLargeToHoldIsRefused) {
  // One large page: decoding it would take many times its size.
  const std::string large = EmptyEntriesPage(140000);
  server.On("GET", kAppsPath, Answer::Json(200, large));
  // The allowance in the message is eight times the document's byte size.
  const std::string tooLarge = "[json: too large to decode: a " + std::to_string(large.size()) +
                               "-byte document may take at most " + std::to_string(8 * large.size()) +
                               " bytes of memory]";
  EXPECT_EQ(Client().GetValidatedAppsWithoutURLs("space-1", kToken).error().message, tooLarge);

  // Small pages, each within what a small page may take, that add up.
  std::vector<std::string> pages;
  for (int page = 1; page <= 8; ++page) {
    // Each page but the last names the next, giving a chain of eight pages of 1500 entries.
    pages.push_back(EmptyEntriesPage(1500, page < 8 ? "/v2/spaces/space-1/apps?page=" + std::to_string(page + 1) : ""));
  }
  ServePages(server, pages);
  server.ClearRequests();
  EXPECT_EQ(Client().GetAppsOpenAPIURL("petstore", "space-1", kToken).error().message,
            "[the space lists more than 10000 apps]");
  // After six pages 9000 apps are within 10000; the seventh brings 10500, so the listing fails
  // there and page 8 is never requested.
  EXPECT_EQ(server.Requests().size(), 7u);
}

// The endpoint keeps its own path prefix "/cf", and an accepted next page is appended after it.
// Absolute and scheme-relative URLs, a backslash, a leading "@", a path without a leading slash
// and dot segments, even percent-encoded, are refused; dots inside the query or a segment are
// kept.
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
  const std::string message =
      "No space targeted. Use '" + Bold("nimbra target -s SPACE", 33) + "' to target a space.";
  auto client = Client();
  EXPECT_EQ(client.GetAppsOpenAPIURL("petstore", "", kToken).error().message, message);
  EXPECT_EQ(client.GetValidatedAppsWithURLs("", kToken).error().message, message);
  EXPECT_EQ(client.GetValidatedAppsWithoutURLs("", kToken).error().message, message);
  // All three calls fail on the empty space before any request reaches the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_P(CloudFoundryTest, TextFromThePlatformIsShownEscaped) {
  // ESC and BEL (window title), a C1 CSI, a carriage return: as JSON sends them.
  const std::string hostileName = R"(evil\u001b]0;pwned\u0007\u009b2J\r)";
  const std::string shownName = "evil\\x1b]0;pwned\\x07\\u009b2J\\x0d";  // 30 bytes: cut like any long name
  // The escape-laden buildpack still contains "java" and maps to Java; the one containing "evil"
  // maps to nothing and shows Unknown.
  ServePages(server, {AppsPage({{"g-1", hostileName, "STOPPED", R"(\u001b[2Jjava)", ""},
                                {"g-2", "quiet", "STOPPED", R"(\u001b[31mevil)", ""}})});
  // The escape inside the route is shown escaped within the URL text, as "\x1b[8m" before
  // "/api.json".
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route + R"(\u001b[8m)", R"("/api.json")")));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, std::nullopt)));

  const auto table = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const std::string rows = Rows(*table);
  const std::string noPath = "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`";
  // The buildpacks only pick a runtime from the program's own list; widths count the shown text.
  EXPECT_EQ(rows, Pad(shownName.substr(0, 26) + "...", 30) + Pad(Bold("STOPPED", 35), 24) + Pad("Java", 20) +
                      Pad(Bold("X", 35), 20) + Pad(Plain("https://" + route + "\\x1b[8m/api.json", 31), 44) + "\n" +
                      Pad("quiet", 30) + Pad(Bold("STOPPED", 35), 24) + Pad(Bold("Unknown", 31), 31) +
                      Pad(Bold("X", 35), 20) + Pad(noPath, 44) + "\n");
  // With colours off the table holds no ESC byte at all, so no escape from the platform reached it
  // raw.
  if (!testsupport::ColorsOn()) {
    EXPECT_EQ(table->find('\x1b'), std::string::npos) << *table;
  }

  // The platform's error texts and the app's name in the lookup's messages.
  server.On("GET", "/v2/apps/g-1/env",
            Answer::Json(403, R"({"description":"not \u001b[2Jallowed","error_code":"CF-NotAuthorized"})"));
  // The split literal keeps the "\x9b" escape from taking the following "2" as another hex digit;
  // the bytes match the decoded name on page 1.
  EXPECT_EQ(Client().GetAppsOpenAPIURL("evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "space-1", kToken).error().message,
            Bold("not \\x1b[2Jallowed", 31));
  // A non-JSON failure puts the escaped app name and the escaped body into the message.
  server.On("GET", "/v2/apps/g-1/env", Answer::Text(502, "\x1b[2JBad Gateway"));
  EXPECT_EQ(Client().GetAppsOpenAPIURL("evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "space-1", kToken).error().message,
            "There was an error getting '" + Plain(shownName, 34) + "'s' URI and OpenAPI URL. \n" +
                Bold("\\x1b[2JBad Gateway", 31));
}

TEST_P(CloudFoundryTest, EnvironmentErrors) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}})));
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
  server.On("GET", kAppsPath, Answer::Text(200, "<html>"));
  auto client = Client();
  EXPECT_EQ(client.GetAppsOpenAPIURL("petstore", "space-1", kToken).error().message,
            "[invalid character '<' looking for beginning of value]");
  EXPECT_EQ(client.GetValidatedAppsWithURLs("space-1", kToken).error().message,
            "[invalid character '<' looking for beginning of value]");

  // Nothing listens on this port, so the connection itself fails; the message starts with the
  // connect error inside brackets.
  const int port = testsupport::ClosedPort();
  cloudFoundryAPI unreachable("http://127.0.0.1:" + std::to_string(port),
                              std::make_shared<plugin::api::openAPIValidator>(server.Url()));
  const auto result = unreachable.GetValidatedAppsWithoutURLs("space-1", kToken);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("[Failed to connect to 127.0.0.1 port " + std::to_string(port)));
}

TEST_P(CloudFoundryTest, ASpaceWithoutAppsHasNoTable) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({})));
  auto client = Client();
  // Both table calls refuse an empty space with the same message.
  EXPECT_EQ(client.GetValidatedAppsWithURLs("space-1", kToken).error().message, "There are no apps in this space");
  EXPECT_EQ(client.GetValidatedAppsWithoutURLs("space-1", kToken).error().message, "There are no apps in this space");
}

// The list command tells an empty space from a failure by the kind alone: a failure whose text
// happens to read like the empty space's message is still a failure.
TEST_P(CloudFoundryTest, OnlyAnEmptySpaceIsOfKindEmpty) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({})));
  auto client = Client();
  EXPECT_EQ(client.GetValidatedAppsWithURLs("space-1", kToken).error().kind, support::ErrorKind::Empty);
  EXPECT_EQ(client.GetValidatedAppsWithoutURLs("space-1", kToken).error().kind, support::ErrorKind::Empty);

  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", ""}})));
  // A 404 whose description reads exactly like the empty-space message.
  server.On("GET", "/v2/apps/g-1/env",
            Answer::Json(404, R"({"description":"There are no apps in this space","error_code":"CF-X"})"));
  // Both tables are fetched before either is checked; each must fail as Failed despite the
  // matching text.
  for (const auto& table : {client.GetValidatedAppsWithURLs("space-1", kToken),
                            client.GetValidatedAppsWithoutURLs("space-1", kToken)}) {
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().kind, support::ErrorKind::Failed);
  }
  // An app missing from a non-empty space is a failure too, not an empty result.
  const auto lookup = client.GetAppsOpenAPIURL("missing", "space-1", kToken);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().kind, support::ErrorKind::Failed);
}

TEST_P(CloudFoundryTest, TheAppTable) {
  // 29 characters fit the name column as they are; 30 are cut to 26 plus "...".
  const std::string name29 = "abcdefghijklmnopqrstuvwxyz012";
  const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";
  // g-1 relies on its detected buildpack, g-3's "custom" buildpack hides its detected "java", and
  // g-4's CRASHED state is shown as a red UNKNOWN.
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "petstore", "STARTED", "", "java_buildpack"},
                                                          {"g-2", name29, "STOPPED", "nodejs_buildpack", ""},
                                                          {"g-3", name30, "STARTED", "custom", "java"},
                                                          {"g-4", "worker", "CRASHED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(200, Env(route, R"("/docs/api.json")")));
  server.On("GET", "/v2/apps/g-3/env", Answer::Json(200, Env(route, R"("/gone.json")")));
  server.On("GET", "/v2/apps/g-4/env", Answer::Json(200, Env("", std::nullopt)));
  appHost->On("GET", "/docs/api.json", Answer::Json(200, "{}"));
  // Only the good definition URL passes validation; any other url query gets FAIL.
  server.OnCall("POST", "/sdkgen/api/validate", [&](const testsupport::RecordedRequest& r) {
    return Answer::Json(200, r.Query("url") == "https://" + route + "/docs/api.json" ? R"({"status":"PASS"})"
                                                                                    : R"({"status":"FAIL"})");
  });

  const std::string goodURL = "https://" + route + "/docs/api.json";
  const std::string redURL = Plain("https://" + route + "/gone.json", 31);
  const std::string noPath = "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`";
  const std::string unknown = Bold("Unknown", 31);
  const std::string check = Bold("\u2713", 32);
  const std::string cross = Bold("X", 35);
  const auto header = [](bool urls) {
    // Header columns are 30, 13, 18 and 11 wide, plus 44 for the URL column; the URL column starts
    // at 30 + 13 + 18 + 11 = 72.
    std::string line = Pad("NAME", 30) + Pad("STATE", 13) + Pad("RUNTIME TYPE", 18) + Pad("VALID", 11);
    if (urls) line += Pad("OPEN API URL", 44);
    return Bold(line + "\n", 36);
  };
  const auto row = [](const std::string& name, const std::string& state, const std::string& runtime,
                      std::size_t runtimeWidth, const std::string& mark, const std::string* url) {
    // The widths count colour escapes as code points. With colours on, the visible state, runtime
    // and mark add up to the header's 13 + 18 + 11, so the URL still starts at 72; the else branch
    // below checks this.
    return Pad(name, 30) + Pad(state, 24) + Pad(runtime, runtimeWidth) + Pad(mark, 20) +
           (url != nullptr ? Pad(*url, 44) : "") + "\n";
  };
  const auto rows = [&](bool urls) {
    return row("petstore", Bold("STARTED", 32), "Java", 20, check, urls ? &goodURL : nullptr) +
           row(name29, Bold("STOPPED", 35), "Node", 20, cross, urls ? &goodURL : nullptr) +
           row("abcdefghijklmnopqrstuvwxyz...", Bold("STARTED", 32), unknown, 31, cross, urls ? &redURL : nullptr) +
           row("worker", Bold("UNKNOWN", 31), unknown, 31, cross, urls ? &noPath : nullptr);
  };

  auto client = Client();
  const auto withURLs = client.GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_TRUE(withURLs.has_value()) << withURLs.error().message;
  EXPECT_EQ(*withURLs, header(true) + rows(true));

  // Only started apps are validated; the red text of an unreachable URL is what is sent.
  const auto validations = server.Requests("POST", "/sdkgen/api/validate");
  // petstore and the 30-character app are validated; the stopped app is not.
  ASSERT_EQ(validations.size(), 2u);
  EXPECT_EQ(validations[0].Query("url"), goodURL);
  // The URL sent for the app whose definition is unreachable is its red display text as it stands.
  EXPECT_EQ(validations[1].Query("url"), redURL);
  EXPECT_EQ(validations[1].Header("Authorization"), kToken);
  EXPECT_EQ(server.Requests("GET", "/v2/apps/g-2/env").size(), 1u);  // stopped: still looked up
  // Two apps point at /docs/api.json and each reachability check fetches it once.
  EXPECT_EQ(appHost->Requests("GET", "/docs/api.json").size(), 2u);

  const auto withoutURLs = client.GetValidatedAppsWithoutURLs("space-1", kToken);
  ASSERT_TRUE(withoutURLs.has_value()) << withoutURLs.error().message;
  EXPECT_EQ(*withoutURLs, header(false) + rows(false));

  if (!testsupport::ColorsOn()) {
    // The unknown runtime and the state are padded past the header's columns.
    EXPECT_EQ(withoutURLs->substr(withoutURLs->find("abcdefghijklmnopqrstuvwxyz...")),
              "abcdefghijklmnopqrstuvwxyz... " + std::string("STARTED") + std::string(17, ' ') + "Unknown" +
                  std::string(24, ' ') + "X" + std::string(19, ' ') + "\n" + "worker" + std::string(24, ' ') +
                  "UNKNOWN" + std::string(17, ' ') + "Unknown" + std::string(24, ' ') + "X" +
                  std::string(19, ' ') + "\n");
  } else {
    // Visible columns: the URL starts where the header's last column does.
    const std::string plain = kit::terminal::Decolorize(*withURLs);
    // Start of the first row, just after the header's newline.
    const auto second = plain.find('\n') + 1;
    const auto url = plain.find(goodURL, second);
    ASSERT_NE(url, std::string::npos);
    const std::string before = plain.substr(second, url - second);
    // The visible text before the first row's URL is 72 code points, which matches where "OPEN API
    // URL" starts in the header line.
    EXPECT_EQ(CodePoints(before), 72u) << before;
    EXPECT_EQ(plain.substr(72, 12), "OPEN API URL");
  }
}

TEST_P(CloudFoundryTest, OneFailingLookupFailsTheWholeTable) {
  server.On("GET", kAppsPath, Answer::Json(200, AppsPage({{"g-1", "a", "STARTED", "", ""}, {"g-2", "b", "STOPPED", "", ""}})));
  server.On("GET", "/v2/apps/g-1/env", Answer::Json(200, Env(route, std::nullopt)));
  server.On("GET", "/v2/apps/g-2/env", Answer::Json(403, R"({"description":"not allowed","error_code":"CF-NotAuthorized"})"));
  const auto table = Client().GetValidatedAppsWithURLs("space-1", kToken);
  ASSERT_FALSE(table.has_value());
  // The other app's lookup succeeded, yet the single 403 fails the table with the platform's
  // description.
  EXPECT_EQ(table.error().message, Bold("not allowed", 31));
}

TEST_P(CloudFoundryTest, RuntimeDetection) {
  const std::string unknown = Bold("Unknown", 31);
  const struct {
    const char* buildpack;
    const char* detected;
    std::string runtime;
  } cases[] = {
      {"", "java_buildpack", "Java"},
      {"custom", "java", unknown},  // a buildpack that matches nothing hides the detected one
      {"nodejs_buildpack", "", "Node"},  // "node" is tested before "go"
      {"https://github.com/cloudfoundry/swift-buildpack", "", "Swift"},
      {"", "Swift", "Swift"},
      {"dotnet-core .NET", "", "ASP.NET"},
      {"go_buildpack", "", "GO"},
      {"Go", "", "GO"},
      {"php_buildpack", "", "PHP"},
      {"Python", "", "Python"},
      {"ruby_buildpack", "", "Ruby"},
      {"Tomcat", "", "Tomcat"},
      {"staticfile_buildpack", "", unknown},
      {"", "", unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin::api::detail::getRuntime(c.buildpack, c.detected), c.runtime)
        << c.buildpack << " / " << c.detected;
  }
}

TEST(TableName, CutsLongNamesWithoutSplittingACharacter) {
  EXPECT_EQ(plugin::api::detail::TableName(""), "");
  EXPECT_EQ(plugin::api::detail::TableName(std::string(29, 'a')), std::string(29, 'a'));
  // Names of 30 bytes or more are cut to their first 26 bytes, followed by "...".
  EXPECT_EQ(plugin::api::detail::TableName(std::string(30, 'a')), std::string(26, 'a') + "...");
  // Byte 26 falls inside the "é" that starts at byte 25: the cut moves before it.
  EXPECT_EQ(plugin::api::detail::TableName(std::string(25, 'a') + "\u00e9\u00e9bc"), std::string(25, 'a') + "...");
  // Here byte 26 is the end of the first "é" (bytes 24 and 25), so that character is kept.
  EXPECT_EQ(plugin::api::detail::TableName(std::string(24, 'a') + "\u00e9\u00e9bc"), std::string(24, 'a') + "\u00e9...");
}

// Runs each fixture test once for each Bool parameter value, named by ColorName.
INSTANTIATE_TEST_SUITE_P(Colors, CloudFoundryTest, ::testing::Bool(), testsupport::ColorName);

}  // namespace

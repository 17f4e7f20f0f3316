// Finding a space of the user by name.
#include <gtest/gtest.h>

#include <string>

#include "plugin/commands/space_lookup.hpp"
#include "support/loopback_server.hpp"

namespace {

using plugin::commands::getSpaceGUIDFromUserGUID;
using testsupport::Answer;
using testsupport::LoopbackServer;

// The first of two pages. Its "next_url" is a path on the API. Three spaces share the name "dev"
// in different cases and organisations, and the first exact match belongs to org-2.
const char* const kSpaces = R"({"total_results": 3, "total_pages": 2, "next_url": "/v2/users/u-1/spaces?page=2",
  "resources": [
    {"metadata": {"guid": "guid-Dev"}, "entity": {"name": "Dev", "organization_guid": "org-1"}},
    {"metadata": {"guid": "guid-dev-other-org"}, "entity": {"name": "dev", "organization_guid": "org-2"}},
    {"metadata": {"guid": "guid-dev-second"}, "entity": {"name": "dev", "organization_guid": "org-1"}}
  ]})";
// The page that kSpaces names as the next one, and the last.
const char* const kSpacesPage2 = R"({"total_results": 3, "total_pages": 2, "next_url": null,
  "resources": [{"metadata": {"guid": "guid-staging"}, "entity": {"name": "staging", "organization_guid": "org-1"}}]})";

// The match is on the exact, case-sensitive name, and organization_guid is ignored. "Dev" is
// passed over, and the org-2 space wins because it comes first. The search stops at the first
// match, so the second page is never requested.
TEST(SpaceLookup, FirstExactNameAmongAllTheUsersSpaces) {
  LoopbackServer server;
  server.On("GET", "/cf/v2/users/u-1/spaces", Answer::Json(200, kSpaces));
  // The base URL carries a "/cf" prefix, and the request path is that prefix followed by
  // /v2/users/<user>/spaces. The token is sent as given, as the Authorization header.
  const auto found = getSpaceGUIDFromUserGUID(server.Url("/cf"), "Bearer t", "dev", "u-1", "my-org");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "guid-dev-other-org");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);  // no further page
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer t");
}

TEST(SpaceLookup, Failures) {
  LoopbackServer server;
  // The two answers let u-1 serve the first page and then the second, so "DEV" is searched for
  // across both pages.
  server.On("GET", "/v2/users/u-1/spaces", {Answer::Json(200, kSpaces), Answer::Json(200, kSpacesPage2)});
  server.On("GET", "/v2/users/u-2/spaces", Answer::Json(401, R"({"description": "Invalid auth token"})"));
  server.On("GET", "/v2/users/u-3/spaces", Answer::Text(200, "<html>"));
  server.On("GET", "/v2/users/u-4/spaces", Answer::EmptyReply());

  auto result = getSpaceGUIDFromUserGUID(server.Url(), "t", "DEV", "u-1", "my-org");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Space: 'DEV' not found in current Org: 'my-org");

  result = getSpaceGUIDFromUserGUID(server.Url(), "t", "dev", "u-2", "my-org");  // the status is not examined
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Space: 'dev' not found in current Org: 'my-org");

  // A body that is not JSON and a connection closed without a reply both come back wrapped as
  // "Unable to retrieve space GUID." with the detail in brackets. The size check makes sure the
  // brackets are not empty.
  for (const char* user : {"u-3", "u-4"}) {
    result = getSpaceGUIDFromUserGUID(server.Url(), "t", "dev", user, "my-org");
    ASSERT_FALSE(result) << user;
    const std::string prefix = "Unable to retrieve space GUID.\nError:[";
    EXPECT_EQ(result.error().message.substr(0, prefix.size()), prefix) << result.error().message;
    EXPECT_TRUE(result.error().message.ends_with("]")) << result.error().message;
    EXPECT_GT(result.error().message.size(), prefix.size() + 1) << user;
  }
}

TEST(SpaceLookup, ASpaceOnALaterPageIsFoundWithTheSameHeaders) {
  LoopbackServer server;
  // The answer depends on the page query, so the same path serves both pages however often it is
  // called.
  server.OnCall("GET", "/cf/v2/users/u-1/spaces", [](const testsupport::RecordedRequest& r) {
    return Answer::Json(200, r.Query("page") == "2" ? kSpacesPage2 : kSpaces);
  });
  const auto found = getSpaceGUIDFromUserGUID(server.Url("/cf"), "Bearer t", "staging", "u-1", "my-org");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "guid-staging");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request keeps the "/cf" prefix: the next_url path is added to the base URL, not to
  // the bare host.
  EXPECT_EQ(requests[1].path, "/cf/v2/users/u-1/spaces");
  EXPECT_EQ(requests[1].rawQuery, "page=2");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer t");

  // Not on any page: not found, after every page was read.
  server.ClearRequests();
  const auto missing = getSpaceGUIDFromUserGUID(server.Url("/cf"), "Bearer t", "prod", "u-1", "my-org");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Space: 'prod' not found in current Org: 'my-org");
  // Two requests show that the search read both pages before giving up.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(SpaceLookup, APageOffTheEndpointAndHostileTextAreRefusedAndShownEscaped) {
  LoopbackServer server;
  // Here next_url names another host. The lookup refuses it without fetching, so the server sees
  // one request, and the refusal quotes the URL.
  server.On("GET", "/v2/users/u-1/spaces",
            Answer::Json(200, R"({"next_url": "https://elsewhere.example/v2/users/u-1/spaces?page=2",
                                  "resources": []})"));
  server.On("GET", "/v2/users/u-2/spaces", Answer::Json(200, R"({"next_url": null, "resources": []})"));
  auto result = getSpaceGUIDFromUserGUID(server.Url(), "t", "dev", "u-1", "my-org");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Unable to retrieve space GUID.\nError:[next page \"https://elsewhere.example/v2/users/u-1/spaces?page=2\" "
            "is not a path on the Cloud Foundry API]");
  EXPECT_EQ(server.Requests().size(), 1u);

  // The organisation's name comes from the platform through the host's file.
  result = getSpaceGUIDFromUserGUID(server.Url(), "t", "dev", "u-2", "org\x1b]0;pwned\x07");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Space: 'dev' not found in current Org: 'org\\x1b]0;pwned\\x07");
}

}  // namespace

// The development service over loopback, as the plugin and the host talk to it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devservice/service.hpp"
#include "support/temp_dir.hpp"

namespace devservice {
namespace {

using nlohmann::json;

// A minimal OpenAPI 3 definition with one tagged operation and one schema. It is written as
// pets.yaml and served back unchanged as the pets app's definition. It is also uploaded for SDK
// generation.
const char* const kPetstore = R"(openapi: 3.0.0
info: {title: Pets, version: '1'}
servers: [{url: /}]
paths:
  /pets:
    get:
      operationId: listPets
      tags: [pets]
      responses: {'200': {description: ok, content: {application/json: {schema: {type: array, items: {$ref: '#/components/schemas/Pet'}}}}}}
components:
  schemas:
    Pet: {type: object, properties: {name: {type: string}}}
)";

// Starts a fresh development service for each test from a temporary platform file, and reaches it
// with a cpp-httplib client on its plain port.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "pets.yaml") << kPetstore;
    // ann and bob share one organisation. ann alone is a member of space dev, whose three apps
    // give the app list two pages. bob is a member only of space other, so his requests for dev
    // exercise the membership checks. The guids u-ann, s-dev and a-pets are the ones the tests put
    // in their paths.
    std::ofstream(dir_ / "platform.json") << R"({
      "users": [{"username": "ann", "password": "pw", "guid": "u-ann"}, {"username": "bob", "password": "pw2"}],
      "organizations": [{"name": "org", "members": ["ann", "bob"], "spaces": [
        {"guid": "s-dev", "name": "dev", "members": ["ann"], "apps": [
          {"guid": "a-pets", "name": "pets", "route": "pets", "buildpack": "nodejs_buildpack",
           "definition": {"path": "/openapi.yaml", "file": "pets.yaml"}, "environment": {"OPENAPI_SPEC": "/openapi.yaml"}},
          {"name": "second"}, {"name": "third"}]},
        {"name": "other", "members": ["bob"]}]}]})";
    ServiceOptions options;
    options.platformFile = dir_ / "platform.json";
    options.scratchDir = dir_ / "scratch";
    // One poll per state lets a test step a generation job through its states with one status
    // request each.
    options.pollsPerState = 1;
    options.accessLog = false;
    auto started = DevService::Start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
    // The client is built after Start because it needs the port the started service listens on.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->Port());
  }

  void TearDown() override {
    // The client is dropped before the service, so it never outlives the server it talks to.
    client_.reset();
    service_.reset();
  }

  // Requests a password grant and returns the parsed JSON answer. A transport failure or any
  // status other than 200 gives a null json, which callers detect with is_object. The fixed Basic
  // header identifies the OAuth client; the first test shows the grant is refused without it.
  json token(const std::string& user, const std::string& password) {
    auto answer = client_->Post("/uaa/oauth/token", {{"Authorization", "Basic Y2Y6"}},
                                httplib::Params{{"grant_type", "password"}, {"username", user}, {"password", password}});
    return answer && answer->status == 200 ? json::parse(answer->body) : json();
  }

  // Builds a Bearer header from a token answer. It needs a string access_token in tokens, or get
  // throws.
  httplib::Headers auth(const json& tokens) {
    return {{"Authorization", "Bearer " + tokens["access_token"].get<std::string>()}};
  }

  testsupport::TempDir scratch_;
  std::filesystem::path dir_ = scratch_.Path();
  std::unique_ptr<DevService> service_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServiceTest, TokenServiceGrantsPasswordsAndRefreshesEachRefreshTokenOnce) {
  const json tokens = token("ann", "pw");
  ASSERT_TRUE(tokens.is_object());
  EXPECT_EQ(tokens["token_type"], "bearer");
  // The payload uses the standard base64 alphabet and names the user.
  const std::string access = tokens["access_token"];
  // Takes the text between the first and last dot. For "h.p.s", find gives 1 and rfind gives 3, so
  // substr(2, 1) yields "p".
  const std::string payload = access.substr(access.find('.') + 1, access.rfind('.') - access.find('.') - 1);
  // Refuses - and _, which only the URL-safe alphabet has, and also = padding.
  EXPECT_EQ(payload.find_first_of("-_="), std::string::npos);

  auto bad = client_->Post("/uaa/oauth/token", {{"Authorization", "Basic Y2Y6"}},
                           httplib::Params{{"grant_type", "password"}, {"username", "ann"}, {"password", "nope"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  // The right password without the client's Basic header is still refused, so a grant needs both.
  auto noClient = client_->Post("/uaa/oauth/token", httplib::Params{{"grant_type", "password"}, {"username", "ann"},
                                                                    {"password", "pw"}});
  ASSERT_TRUE(noClient);
  EXPECT_EQ(noClient->status, 401);

  // The empty scope is sent as a field of its own; the refresh must succeed with it.
  const httplib::Params refresh{{"grant_type", "refresh_token"}, {"refresh_token", tokens["refresh_token"]}, {"scope", ""}};
  auto first = client_->Post("/uaa/oauth/token", {{"Authorization", "Basic Y2Y6"}}, refresh);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // A refresh issues a new refresh token, and the next request shows that the one just used is
  // spent.
  EXPECT_NE(json::parse(first->body)["refresh_token"], tokens["refresh_token"]);
  auto again = client_->Post("/uaa/oauth/token", {{"Authorization", "Basic Y2Y6"}}, refresh);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(json::parse(again->body)["error"], "invalid-token");
}

TEST_F(DevServiceTest, EveryServiceRefusesRequestsWithoutAValidToken) {
  const json tokens = token("ann", "pw");
  std::string forged = tokens["access_token"];
  // Alters the final character of the token but keeps its shape, so the token's content must be
  // checked and not merely its form.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  // One path on each service: the Cloud Foundry proxy, the API, and SDK generation.
  for (const char* path : {"/cfproxy/v2/spaces/s-dev/apps", "/api/v2/organizations", "/sdkgen/sdkgen/api/generator/x/status"}) {
    // Each path is tried with no Authorization header at all and with the altered token.
    for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + forged}}}) {
      auto answer = client_->Get(path, headers);
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->status, 401) << path;
      // Parsing without exceptions turns a non-JSON refusal into a failed check rather than a
      // thrown error.
      EXPECT_TRUE(json::parse(answer->body, nullptr, false).is_object()) << path;
    }
  }
  // The scheme's word is matched in any case; anything else before the token is refused.
  const std::string access = tokens["access_token"];
  // "Bearer" glued to the token, another scheme, and a scheme with no token are all refused with
  // 401.
  for (const auto& [authorization, status] : std::vector<std::pair<std::string, int>>{
           {"bearer " + access, 200}, {"BEARER " + access, 200}, {"Bearer" + access, 401},
           {"Basic " + access, 401}, {"Bearer ", 401}}) {
    auto answer = client_->Get("/api/v2/organizations", httplib::Headers{{"Authorization", authorization}});
    ASSERT_TRUE(answer) << authorization;
    EXPECT_EQ(answer->status, status) << authorization;
  }
  auto info = client_->Get("/api/v2/info");
  ASSERT_TRUE(info);
  // The info endpoint answers without a token and names the service's own token endpoint.
  EXPECT_EQ(json::parse(info->body)["token_endpoint"], service_->UaaUrl());
}

TEST_F(DevServiceTest, CloudFoundryApiServesSpacesAppsAndEnvironmentsOfMembersOnly) {
  const json ann = token("ann", "pw");
  // With two results per page, the three apps of dev span two pages.
  auto apps = client_->Get("/cfproxy/v2/spaces/s-dev/apps?results-per-page=2", auth(ann));
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->status, 200);
  const json page = json::parse(apps->body);
  EXPECT_EQ(page["total_results"], 3);
  EXPECT_EQ(page["total_pages"], 2);
  // next_url has no /cfproxy prefix and places page before results-per-page.
  EXPECT_EQ(page["next_url"], "/v2/spaces/s-dev/apps?page=2&results-per-page=2");
  // The platform file sets only buildpack, so detected_buildpack stays null.
  EXPECT_EQ(page["resources"][0]["entity"]["detected_buildpack"], nullptr);
  EXPECT_EQ(page["resources"][0]["entity"]["buildpack"], "nodejs_buildpack");

  auto env = client_->Get("/cfproxy/v2/apps/a-pets/env", auth(ann));
  ASSERT_TRUE(env);
  const json environment = json::parse(env->body);
  // environment_json carries the app's environment exactly as the platform file gives it.
  EXPECT_EQ(environment["environment_json"]["OPENAPI_SPEC"], "/openapi.yaml");
  const std::string route = environment["application_env_json"]["VCAP_APPLICATION"]["application_uris"][0];
  // The route has no scheme: it is the loopback host, the TLS port, and /apps/ followed by the
  // app's route.
  EXPECT_EQ(route, "127.0.0.1:" + std::to_string(service_->TlsPort()) + "/apps/pets");

  // The app's route answers over HTTPS with a certificate from the service's own authority.
  httplib::SSLClient tls("127.0.0.1", service_->TlsPort());
  // Verification against the service's authority file makes the request fail unless the server
  // certificate chains to that authority.
  tls.set_ca_cert_path(service_->AuthorityFile().c_str());
  tls.enable_server_certificate_verification(true);
  auto definition = tls.Get("/apps/pets/openapi.yaml");
  ASSERT_TRUE(definition) << httplib::to_string(definition.error());
  EXPECT_EQ(definition->status, 200);
  // The body is the app definition's file, returned byte for byte at the definition's path.
  // Another file under the same route is 404.
  EXPECT_EQ(definition->body, kPetstore);
  auto missing = tls.Get("/apps/pets/other.yaml");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const json bob = token("bob", "pw2");
  // bob is not a member of dev, so he gets 403 and not an empty list.
  auto foreign = client_->Get("/cfproxy/v2/spaces/s-dev/apps", auth(bob));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto unknown = client_->Get("/cfproxy/v2/apps/nope/env", auth(ann));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // An unknown app guid gives 404 with the Cloud Foundry error code in the body.
  EXPECT_EQ(json::parse(unknown->body)["error_code"], "CF-AppNotFound");

  auto spaces = client_->Get("/cfproxy/v2/users/u-ann/spaces", auth(ann));
  ASSERT_TRUE(spaces);
  const json annSpaces = json::parse(spaces->body);
  ASSERT_EQ(annSpaces["resources"].size(), 1u);
  EXPECT_EQ(annSpaces["resources"][0]["entity"]["name"], "dev");
  // Only ann herself may list her spaces; bob's request for them is forbidden.
  auto others = client_->Get("/cfproxy/v2/users/u-ann/spaces", auth(bob));
  ASSERT_TRUE(others);
  EXPECT_EQ(others->status, 403);
}

TEST_F(DevServiceTest, GenerationJobsAdvanceOnePollPerStateAndBelongToTheirOwner) {
  const json ann = token("ann", "pw");
  // The multipart part is named file and carries the petstore text under a relative file name.
  httplib::MultipartFormDataItems upload{{"file", kPetstore, "./pets.yaml", "application/octet-stream"}};
  // The query decodes %26 to &, so the SDK is named "a&b", as the archive path below shows.
  auto created = client_->Post("/sdkgen/sdkgen/api/generator/upload/android?name=a%26b", auth(ann), upload);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  const json job = json::parse(created->body)["job"];
  const std::string id = job["id"];
  const std::string prefix = "/sdkgen/sdkgen/api/generator/" + id;
  // The job's URL is absolute: the service's base URL followed by the download path.
  EXPECT_EQ(job["url"], service_->BaseUrl() + prefix + "/download");

  // Downloading a job that has not finished is a conflict, 409, unlike the 404 of a job that
  // failed.
  auto early = client_->Get(prefix + "/download", auth(ann));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 409);
  // With one poll per state, each status request moves the job one state on. The repeated FINISHED
  // shows it stays there.
  for (const char* expected : {"NOT_STARTED", "VALIDATING_SPEC", "RUNNING", "FINISHED", "FINISHED"}) {
    auto status = client_->Get(prefix + "/status", auth(ann));
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(status->body)["status"], expected);
  }
  auto archive = client_->Get(prefix + "/download", auth(ann));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  // "PK" is the signature that opens a ZIP archive.
  EXPECT_TRUE(archive->body.starts_with("PK"));
  // The top folder keeps the name "a&b", while the Kotlin package path reduces it to "ab".
  EXPECT_NE(archive->body.find("a&b/src/main/kotlin/ab/models/Pet.kt"), std::string::npos);

  const json bob = token("bob", "pw2");
  auto stranger = client_->Get(prefix + "/status", auth(bob));
  ASSERT_TRUE(stranger);
  // Another user's job answers 404, as if it did not exist.
  EXPECT_EQ(stranger->status, 404);
}

TEST_F(DevServiceTest, InvalidDefinitionsFailTheirJobAtValidation) {
  const json ann = token("ann", "pw");
  auto created = client_->Post("/sdkgen/sdkgen/api/generator/broken/ios_swift", auth(ann),
                               "openapi: 3.0.0\ninfo: {title: T}\npaths: {}\n", "text/x-yaml; charset=utf-8");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  const std::string prefix = "/sdkgen/sdkgen/api/generator/" + json::parse(created->body)["job"]["id"].get<std::string>();
  std::vector<std::string> states;
  json last;
  // Three polls reach the failed state, and the job stops there.
  for (int i = 0; i < 3; ++i) {
    auto status = client_->Get(prefix + "/status", auth(ann));
    ASSERT_TRUE(status);
    last = json::parse(status->body);
    states.push_back(last["status"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"NOT_STARTED", "VALIDATING_SPEC", "VALIDATION_FAILED"}));
  // The message counts the errors and gives each as a JSON pointer with the keyword that failed.
  EXPECT_EQ(last["messages"][0]["message"], "The OpenAPI definition has 1 error: #/info/version (required)");
  auto archive = client_->Get(prefix + "/download", auth(ann));
  ASSERT_TRUE(archive);
  // A job that failed validation has no archive, so download is 404 rather than 409.
  EXPECT_EQ(archive->status, 404);
}

TEST_F(DevServiceTest, SubmissionsThatCannotBecomeAJobAreRejectedWithTheirProblem) {
  const json ann = token("ann", "pw");
  struct Rejected {
    std::string path;
    std::string body;
    std::string code;
  };
  // Each submission fails before any job exists: an unknown platform, a hidden-folder name,
  // unparsable YAML, a definition URL that is not fetched, and a JSON request with no definition.
  for (const auto& c : std::vector<Rejected>{
           {"/sdkgen/sdkgen/api/generator/x/windows", kPetstore, "UNSUPPORTED_PLATFORM"},
           {"/sdkgen/sdkgen/api/generator/.hidden/android", kPetstore, "INVALID_NAME"},
           {"/sdkgen/sdkgen/api/generator/x/android", "a: [b", "PARSE_ERROR"},
           {"/sdkgen/sdkgen/api/generator/android", R"({"name":"x","options":{},"swaggerUrl":"http://example.com/a.json"})",
            "FETCH_FAILED"},
           {"/sdkgen/sdkgen/api/generator/android", R"({"name":"x"})", "INVALID_REQUEST"}}) {
    // Every body goes out as application/json, including the YAML of the path-form cases.
    auto answer = client_->Post(c.path, auth(ann), c.body, "application/json");
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, 400) << c.path << " " << answer->body;
    // Parsing without exceptions lets a non-JSON body fail the assertion instead of throwing.
    const json body = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.path;
    EXPECT_EQ(body["errors"][0]["code"], c.code) << c.path;
  }
}

TEST_F(DevServiceTest, ValidationReadsUploadsTextAndItsOwnAppRoutes) {
  const json ann = token("ann", "pw");
  // The pets app's definition on the service's own TLS port, so validation fetches from the
  // service itself.
  const std::string route = "https://127.0.0.1:" + std::to_string(service_->TlsPort()) + "/apps/pets/openapi.yaml";
  // The URL is encoded into the query so its colon and slashes survive; the body is empty.
  auto byUrl = client_->Post("/sdkgen/sdkgen/api/validate?url=" + httplib::detail::encode_query_param(route), auth(ann),
                             "", "application/json");
  ASSERT_TRUE(byUrl);
  EXPECT_EQ(json::parse(byUrl->body)["status"], "PASS") << byUrl->body;

  // A path the app does not publish makes validation by URL answer 400.
  auto unpublished = client_->Post(
      "/sdkgen/sdkgen/api/validate?url=" + httplib::detail::encode_query_param(route + ".missing"), auth(ann), "",
      "application/json");
  ASSERT_TRUE(unpublished);
  EXPECT_EQ(unpublished->status, 400);

  // A Swagger 2 document with no servers passes, with a warning about the default base URL.
  httplib::MultipartFormDataItems upload{{"file", "swagger: '2.0'\ninfo: {title: T, version: '1'}\npaths: {}\n",
                                          "./api.yaml", "application/octet-stream"}};
  auto uploaded = client_->Post("/sdkgen/sdkgen/api/validate/upload", auth(ann), upload);
  ASSERT_TRUE(uploaded);
  const json verdict = json::parse(uploaded->body);
  EXPECT_EQ(verdict["status"], "PASS");
  EXPECT_EQ(verdict["details"]["warnings"][0]["message"],
            "No server is declared; the SDK's base URL defaults to http://localhost");

  auto raw = client_->Post("/sdkgen/sdkgen/api/validate/raw", auth(ann), R"({"openapi":"3.0.0","paths":{}})",
                           "application/json");
  ASSERT_TRUE(raw);
  const json failed = json::parse(raw->body);
  EXPECT_EQ(failed["status"], "FAIL");
  // Errors in the raw form are objects with a JSON pointer path and the failed keyword.
  EXPECT_EQ(failed["details"]["errors"][0], (json{{"path", "#/info"}, {"keyword", "required"}}));
}

}  // namespace
}  // namespace devservice

#include <gtest/gtest.h>

#include "plugin/models/cloud_foundry.hpp"
#include "plugin/models/sdk_gen.hpp"

namespace plugin::models {
namespace {

using support::json::DecodeInto;
using support::json::Encode;

// An empty options map is written as {} and empty strings are kept, so even a default-built
// descriptor shows all three keys.
TEST(SdkGeneratorJobDescriptor, EncodesExactlyItsThreeKeysInOrder) {
  const SdkGeneratorJobDescriptor descriptor{"pet<store>", {}, "https://h/spec.json?a=1&b=2"};
  EXPECT_EQ(Encode(descriptor),
            R"({"name":"pet\u003cstore\u003e","options":{},"swaggerUrl":"https://h/spec.json?a=1\u0026b=2"})");
  EXPECT_EQ(Encode(SdkGeneratorJobDescriptor{}), R"({"name":"","options":{},"swaggerUrl":""})");
}

// Status, MESSAGES and Message find their fields only through the case-insensitive match, and the
// unknown key extra is skipped.
TEST(Decoding, MatchesKeysExactlyThenIgnoringCase) {
  JobStatusResponse status;
  ASSERT_TRUE(DecodeInto(R"({"Status":"RUNNING","MESSAGES":[{"Message":"m"}],"extra":1})", status).has_value());
  EXPECT_EQ(status.Status, "RUNNING");
  ASSERT_EQ(status.Messages.size(), 1u);
  EXPECT_EQ(status.Messages[0].Message, "m");
}

// The two old messages become one, so the list is replaced rather than merged, and the null status
// leaves RUNNING in place.
TEST(Decoding, OverwritesOnlyWhatTheBodyHolds) {
  JobStatusResponse status;
  status.Status = "RUNNING";
  status.Messages = {{"old 1"}, {"old 2"}};
  ASSERT_TRUE(DecodeInto(R"({"messages":[{"message":"new"}],"status":null})", status).has_value());
  EXPECT_EQ(status.Status, "RUNNING");
  ASSERT_EQ(status.Messages.size(), 1u);
  EXPECT_EQ(status.Messages[0].Message, "new");
}

// The error text names the first offending character, and an empty body has its own message.
TEST(Decoding, ABodyThatIsNotJsonLeavesTheRecordUntouched) {
  SdkGenResponse response;
  response.Job.ID = "kept";
  const auto result = DecodeInto("<html><body>502 Bad Gateway</body></html>", response);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "invalid character '<' looking for beginning of value");
  EXPECT_EQ(response.Job.ID, "kept");
  EXPECT_TRUE(DecodeInto("", response).error().message == "unexpected end of JSON input");
}

// The string "1G" for memory fails the whole decode with a message naming the field. That entry's
// Memory stays 0, yet the second entry, later in the body, is still decoded to 256, and a null
// health_check_timeout is accepted.
TEST(Decoding, AWrongTypeFailsTheDecodeButFillsTheOtherFields) {
  CloudFoundryAppsAPIResponse apps;
  const auto result = DecodeInto(R"({"total_results":2,"resources":[
      {"metadata":{"guid":"g1"},"entity":{"name":"one","memory":"1G","health_check_timeout":null}},
      {"metadata":{"guid":"g2"},"entity":{"name":"two","memory":256,"state":"STARTED"}}]})",
                                 apps);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("memory"), std::string::npos) << result.error().message;
  EXPECT_EQ(apps.TotalResults, 2);
  ASSERT_EQ(apps.Resources.size(), 2u);
  EXPECT_EQ(apps.Resources[0].Entity.Name, "one");
  EXPECT_EQ(apps.Resources[0].Entity.Memory, 0);
  EXPECT_EQ(apps.Resources[1].Entity.Memory, 256);
  EXPECT_EQ(apps.Resources[1].Metadata.GUID, "g2");
}

// Most keys here have no field and are skipped, and nulls leave the defaults, so
// HealthCheckTimeout reads 0.
TEST(Decoding, CloudFoundryBodiesOfTheRealShape) {
  CloudFoundryAppsAPIResponse apps;
  ASSERT_TRUE(DecodeInto(R"({"total_results":1,"total_pages":1,"prev_url":null,"next_url":null,"resources":[
      {"metadata":{"guid":"g","url":"/v2/apps/g","created_at":"2020-01-01T00:00:00Z","updated_at":null},
       "entity":{"name":"petstore","production":false,"buildpack":null,"detected_buildpack":"java_buildpack",
                 "environment_json":{"OPENAPI_SPEC":"/v2/api-docs"},"memory":1024,"instances":1,
                 "state":"STARTED","health_check_timeout":null,"docker_credentials_json":{"redacted_message":"[x]"},
                 "ports":[8080],"enable_ssh":true}}]})",
                         apps)
                  .has_value());
  EXPECT_EQ(apps.Resources.at(0).Entity.DetectedBuildpack, "java_buildpack");
  EXPECT_EQ(apps.Resources.at(0).Entity.HealthCheckTimeout, 0);
  EXPECT_EQ(apps.Resources.at(0).Entity.Ports, std::vector<std::int64_t>{8080});

  // The quota guid may be a string or null, and both decode.
  for (const char* quota : {R"("q-guid")", "null"}) {
    GetSpaceGUIDResponse spaces;
    const std::string body = R"({"resources":[{"metadata":{"guid":"s"},"entity":{"name":"dev",)"
                              R"("space_quota_definition_guid":)" + std::string(quota) + "}}]}";
    ASSERT_TRUE(DecodeInto(body, spaces).has_value()) << quota;
    EXPECT_EQ(spaces.Resources.at(0).Entity.Name, "dev");
  }

  CFEnvResponse env;
  // environment_json takes values of any JSON type, so the number 42 is accepted where a path
  // would usually be.
  ASSERT_TRUE(DecodeInto(R"({"environment_json":{"OPENAPI_SPEC":42},"system_env_json":{"VCAP_SERVICES":
      {"db":[{"credentials":{"serverUrl":"u"},"tags":["a"]}]}},
      "application_env_json":{"VCAP_APPLICATION":{"application_uris":["app.example.com"],"limits":{"mem":1}}}})",
                         env)
                  .has_value());
  EXPECT_EQ(env.EnvironmentJSON.at("OPENAPI_SPEC"), 42);
  EXPECT_EQ(env.SystemEnv.VcapServices.at("db").at(0).Credentials.ServerURL, "u");
  EXPECT_EQ(env.ApplicationEnv.VCAPApplication.ApplicationURIs, std::vector<std::string>{"app.example.com"});
}

// A list missing from the body is written as null, while an empty list read as [] is written as
// []. Nested output is indented with the four-space unit, and the < inside a message is still
// escaped.
TEST(Details, ReEncodesAbsentListsAsNullAndEmptyOnesAsEmpty) {
  const support::json::WriteOptions indented{.indent = true, .indentUnit = "    "};
  OpenAPIValidatorResponse response;
  ASSERT_TRUE(DecodeInto(R"({"status":"FAIL"})", response).has_value());
  EXPECT_EQ(Encode(response.Details, indented), "{\n    \"errors\": null,\n    \"warnings\": null\n}");

  ASSERT_TRUE(DecodeInto(R"({"details":{"errors":[],"warnings":[{"message":"a<b"}]}})", response).has_value());
  EXPECT_EQ(Encode(response.Details, indented),
            "{\n    \"errors\": [],\n    \"warnings\": [\n        {\n            \"message\": \"a\\u003cb\"\n"
            "        }\n    ]\n}");
}

}  // namespace
}  // namespace plugin::models

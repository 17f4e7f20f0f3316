// Fetching a definition from this machine and telling JSON from YAML.
#include <gtest/gtest.h>

#include <string>

#include "plugin/commands/local_spec.hpp"
#include "support/loopback_server.hpp"

namespace {

using plugin::commands::getSpecFromLocalhost;
using plugin::commands::isJSON;
using plugin::commands::isYaml;
using testsupport::Answer;
using testsupport::LoopbackServer;

constexpr const char* kJson = "application/json";
constexpr const char* kYaml = "text/x-yaml; charset=utf-8";

TEST(LocalSpec, KindFromTheUrlFirstThenFromTheBody) {
  LoopbackServer server;
  const std::string json = R"({"openapi": "3.0.0"})";
  const std::string yaml = "openapi: 3.0.0\ninfo:\n  title: x\n";
  server.On("GET", "/spec.yaml", Answer::Json(200, json));
  server.On("GET", "/spec.json", Answer::Text(200, yaml));
  server.On("GET", "/plain", Answer::Text(200, yaml));
  server.On("GET", "/data", Answer::Text(200, json));
  server.On("GET", "/spec.yml", Answer::Text(200, "a: [unclosed"));
  server.On("GET", "/broken", Answer::Text(200, "a: [unclosed"));
  server.On("GET", "/missing.yaml", Answer::Text(404, "Not found: page"));
  struct Case {
    std::string path;
    std::string contentType;  // "" for the unknown-type error
    std::string body;
  };
  const Case cases[] = {
      {"/spec.yaml", kJson, json},  // the body's JSON test comes before the URL's YAML test
      {"/spec.json", kJson, yaml},
      {"/plain", kYaml, yaml},
      {"/data", kJson, json},
      {"/spec.yml", kYaml, "a: [unclosed"},
      {"/broken", "", ""},
      {"/missing.yaml", kYaml, "Not found: page"},  // an error page is the definition
      {"/missing.yaml?x=1", kYaml, "Not found: page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto spec = getSpecFromLocalhost(server.Url(c.path));
    if (c.contentType.empty()) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error().message, "Unable to determine type of Swagger");
      continue;
    }
    ASSERT_TRUE(spec) << spec.error().message;
    EXPECT_EQ(spec->contentType, c.contentType);
    EXPECT_EQ(spec->definition, c.body);
  }
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST(LocalSpec, NoResponseNamesTheUrlAndTheFailure) {
  std::string url;
  {
    LoopbackServer closed;  // a port that was free a moment ago
    url = closed.Url("/spec.json");
  }
  const auto spec = getSpecFromLocalhost(url);
  ASSERT_FALSE(spec);
  const std::string prefix = "Unable to retrieve the Swagger definition from URL '" + url + "':\n";
  EXPECT_EQ(spec.error().message.substr(0, prefix.size()), prefix);
  EXPECT_GT(spec.error().message.size(), prefix.size());

  const auto malformed = getSpecFromLocalhost("http://localhost:99999/x.json");
  EXPECT_FALSE(malformed);
}

TEST(LocalSpec, JsonAndYamlTests) {
  for (const char* json : {"{}", " [1, 2] \n", "\"text\"", "42", "null", "{\"a\": {\"b\": [true]}}"}) {
    EXPECT_TRUE(isJSON(json)) << json;
  }
  for (const char* notJson : {"", "{", "{} {}", "openapi: 3", "{'a': 1}", "[1,]"}) {
    EXPECT_FALSE(isJSON(notJson)) << notJson;
  }
  for (const char* yaml : {"openapi: 3.0.0\npaths: {}\n", "word", "", "- a\n- b\n", "{\"a\": 1}"}) {
    EXPECT_TRUE(isYaml(yaml)) << yaml;
  }
  for (const char* notYaml : {"a: [unclosed", "key: value\n bad: indent\n  - x", "\"open"}) {
    EXPECT_FALSE(isYaml(notYaml)) << notYaml;
  }
}

}  // namespace

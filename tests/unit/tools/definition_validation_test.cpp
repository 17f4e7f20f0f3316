// Reading and validating definitions: what the validation service reports for each kind of fault.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "devservice/sdk_service/document.hpp"
#include "devservice/sdk_service/validation.hpp"

namespace devservice {
namespace {

// One table row pairs a definition text with the exact findings it must produce. Errors are listed
// in report order as a JSON-pointer path and the failing keyword, and warnings as fragments
// matched by position.
struct Case {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::string>> errors;  // path, keyword
  std::vector<std::string> warningFragments;
};

// ctest and the failure messages name a case by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The smallest definition that passes with no errors and no warnings: it has a server, and its one
// operation has an operationId, a tag and a response.
const char* const kMinimal = R"(openapi: 3.0.3
info: {title: T, version: "1"}
servers: [{url: https://api.example.com}]
paths:
  /things:
    get:
      operationId: listThings
      tags: [things]
      responses: {'200': {description: ok}}
)";

class ValidationTable : public ::testing::TestWithParam<Case> {};

TEST_P(ValidationTable, ReportsExactlyTheseFindings) {
  const Case& c = GetParam();
  auto document = ParseDefinition(c.text);
  // Parsing must succeed for every row because the table tests validation, not reading.
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const Findings findings = ValidateDefinition(*document);
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& e : findings.errors) errors.emplace_back(e.path, e.keyword);
  // Errors compare as a whole ordered list, so an extra, missing or reordered finding fails the
  // case.
  EXPECT_EQ(errors, c.errors);
  // Warnings are checked by count first, then each by substring at the same index. The loop bound
  // uses the smaller count so a mismatch never reads past either list.
  EXPECT_EQ(findings.warnings.size(), c.warningFragments.size());
  for (std::size_t i = 0; i < std::min(findings.warnings.size(), c.warningFragments.size()); ++i) {
    EXPECT_NE(findings.warnings[i].find(c.warningFragments[i]), std::string::npos) << findings.warnings[i];
  }
}

// The last argument names each test after Case::name, so names must be unique and fit gtest's
// rules for test names. Error paths are JSON pointers, so a slash inside a path key is written ~1,
// which turns pets/{id} into pets~1{id}.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ValidationTable,
    ::testing::Values(
        Case{"valid_openapi3", kMinimal, {}, {}},
        Case{"valid_swagger2_json",
             R"({"swagger":"2.0","info":{"title":"T","version":"1"},"host":"h","paths":{}})", {}, {}},
        Case{"not_an_object", "- a\n- b\n", {{"#", "type"}}, {}},
        Case{"no_version_field", R"({"info":{"title":"T","version":"1"},"host":"h","paths":{}})",
             {{"#/openapi", "required"}}, {"No server"}},
        Case{"both_version_fields",
             R"({"openapi":"3.0.0","swagger":"2.0","info":{"title":"T","version":"1"},"servers":[{"url":"/"}],"paths":{}})",
             {{"#", "oneOf"}}, {}},
        Case{"openapi_2_is_not_3", R"({"openapi":"2.0","info":{"title":"T","version":"1"},"servers":[{"url":"/"}],"paths":{}})",
             {{"#/openapi", "pattern"}}, {}},
        Case{"swagger_version_must_be_2_0", R"({"swagger":"1.2","info":{"title":"T","version":"1"},"host":"h","paths":{}})",
             {{"#/swagger", "enum"}}, {}},
        // A plain YAML 1.0 is a number, not the text the version must be.
        Case{"info_fields",
             "openapi: 3.0.0\ninfo: {title: '', version: 1.0}\nservers: [{url: /}]\npaths: {}\n",
             {{"#/info/title", "minLength"}, {"#/info/version", "type"}}, {}},
        Case{"no_info_no_paths", "openapi: 3.1.0\nservers: [{url: /}]\n", {{"#/info", "required"}, {"#/paths", "required"}}, {}},
        Case{"info_and_paths_not_objects", "openapi: 3.1.0\ninfo: T\nservers: [{url: /}]\npaths: [/a]\n",
             {{"#/info", "type"}, {"#/paths", "type"}}, {}},
        Case{"operation_faults", R"(openapi: 3.0.0
info: {title: T, version: "1"}
servers: [{url: /}]
paths:
  pets/{id}:
    get:
      operationId: same
    put:
      operationId: same
      tags: [pets]
      parameters: [{name: id, in: path, required: true, schema: {type: string}}]
      responses: {}
)",
             {{"#/paths/pets~1{id}", "pattern"},
              {"#/paths/pets~1{id}/get/responses", "required"},
              {"#/paths/pets~1{id}/get/parameters/id", "required"},
              {"#/paths/pets~1{id}/put/responses", "minProperties"},
              {"#/paths/pets~1{id}/put/operationId", "uniqueItems"}},
             {"GET pets/{id} has no tags"}},
        Case{"path_parameter_declared_on_the_path_item_or_by_reference", R"(openapi: 3.0.0
info: {title: T, version: "1"}
servers: [{url: /}]
paths:
  /a/{x}/{y}:
    parameters: [{name: x, in: path, required: true}]
    get:
      tags: [a]
      parameters: [{$ref: '#/components/parameters/Y'}]
      responses: {'204': {description: none}}
components:
  parameters:
    Y: {name: y, in: path, required: true}
)",
             {}, {"GET /a/{x}/{y} has no operationId; the SDK names it getAByXByY"}},
        Case{"dangling_and_external_references", R"(openapi: 3.0.0
info: {title: T, version: "1"}
servers: [{url: /}]
paths:
  /a:
    get:
      operationId: a
      tags: [a]
      responses:
        '200': {description: ok, content: {application/json: {schema: {$ref: '#/components/schemas/Nope'}}}}
        '400': {description: bad, content: {application/json: {schema: {$ref: 'common.yaml#/Error'}}}}
)",
             {{"#/paths/~1a/get/responses/200/content/application~1json/schema/$ref", "$ref"}},
             {"common.yaml#/Error"}}),
    [](const ::testing::TestParamInfo<Case>& test) { return test.param.name; });

TEST(ParseDefinition, GivesYamlScalarsTheirTypesAndKeepsKeyOrder) {
  // Keys must come out in source order, b before a. Scalars get YAML types: quoted '2' stays text,
  // 2.5 becomes a number, ~ becomes null, and 3.0.3, which is not a number, stays text.
  auto document = ParseDefinition("b: 1\na: '2'\nc: 2.5\nd: true\ne: ~\nf: 3.0.3\n");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->dump(), R"({"b":1,"a":"2","c":2.5,"d":true,"e":null,"f":"3.0.3"})");
}

TEST(ParseDefinition, ReportsWhereYamlBreaksAndTheJsonReadersComplaintForJson) {
  // A YAML failure carries a location that begins with "line ".
  auto yaml = ParseDefinition("a: 1\nb: [x\n");
  ASSERT_FALSE(yaml.has_value());
  EXPECT_FALSE(yaml.error().message.empty());
  EXPECT_TRUE(yaml.error().location.starts_with("line ")) << yaml.error().location;

  // Input that starts with a brace is read as JSON, and its failure carries the JSON reader's own
  // message containing "parse error".
  auto json = ParseDefinition("{\"a\": [1, 2}");
  ASSERT_FALSE(json.has_value());
  EXPECT_NE(json.error().message.find("parse error"), std::string::npos) << json.error().message;
}

TEST(ParseDefinition, RefusesAbsurdNesting) {
  // A thousand nested arrays must be refused rather than parsed.
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  EXPECT_FALSE(ParseDefinition(deep).has_value());
  std::string yaml;
  // Each line is indented two spaces more than the one before, building 400 levels of nested
  // mappings, and this must fail too.
  for (int i = 0; i < 400; ++i) yaml += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  EXPECT_FALSE(ParseDefinition(yaml).has_value());
}

TEST(ResolveLocalRef, FollowsEscapedTokensAndArrayIndexes) {
  const Json document = Json::parse(R"({"paths":{"/a/b":{"x~y":[10,{"z":true}]}}})");
  // In the pointer, ~1 decodes to / and ~0 to ~, so the tokens are /a/b and x~y, then index 1 of
  // the array, then key z.
  const Json* found = ResolveLocalRef(document, "#/paths/~1a~1b/x~0y/1/z");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, true);
  // Index 2 is past the end of the two-element array, so the result is null. A reference into
  // another file also gives null and is not followed.
  EXPECT_EQ(ResolveLocalRef(document, "#/paths/~1a~1b/x~0y/2"), nullptr);
  EXPECT_EQ(ResolveLocalRef(document, "#/paths/missing"), nullptr);
  EXPECT_EQ(ResolveLocalRef(document, "other.yaml#/paths"), nullptr);
}

}  // namespace
}  // namespace devservice

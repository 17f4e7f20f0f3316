// What the stand-in service makes of references it cannot follow: a file beside the definition
// never reached it, so it is an error, and the definition is refused as a remote service would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devservice/sdk_service/document.hpp"
#include "devservice/sdk_service/validation.hpp"

namespace devservice {
namespace {

TEST(ServiceReferences, AnotherFileIsAnErrorAUrlIsNot) {
  auto document = ParseDefinition(R"(openapi: 3.0.3
info: {title: T, version: "1"}
servers: [{url: https://api.example.com}]
paths:
  /a:
    get:
      operationId: a
      tags: [a]
      responses:
        '200': {description: ok, content: {application/json: {schema: {$ref: './schemas/pet.yaml'}}}}
        '400': {description: bad, content: {application/json: {schema: {$ref: 'common.json#/Error'}}}}
        '500': {description: far, content: {application/json: {schema: {$ref: 'https://example.com/e.yaml'}}}}
)");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const Findings findings = ValidateForService(*document);
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& e : findings.errors) errors.emplace_back(e.path, e.keyword);
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{
                        {"#/paths/~1a/get/responses/200/content/application~1json/schema/$ref", "$ref"},
                        {"#/paths/~1a/get/responses/400/content/application~1json/schema/$ref", "$ref"}}));
  EXPECT_FALSE(findings.Valid());
  // The document's own checks are unchanged: the same references are warnings there.
  EXPECT_TRUE(ValidateDefinition(*document).Valid());
}

}  // namespace
}  // namespace devservice

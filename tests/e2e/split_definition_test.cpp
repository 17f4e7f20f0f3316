// A definition split across files or across a local server's documents, as the service receives
// it: one document whose every reference resolves inside it; and the references refused before
// anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Json = nlohmann::ordered_json;

// Undoes percent-escapes so that a reference's fragment can be looked up as a JSON pointer. Each
// '%' that has two more characters after it becomes one byte, read as hex, and the loop skips past
// those two characters. For example, "a%20b" becomes "a b".
std::string Decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every reference of the document sent points inside it and resolves there.
void ExpectSelfContained(const Json& document, const Json& node, int& references) {
  // Walks the tree depth first: objects and arrays recurse, and scalars end the walk. `references`
  // counts every string "$ref" that is met, so the caller can check that none was missed.
  if (node.is_object()) {
    if (const auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
      const std::string text = *ref;
      ++references;
      // An ASSERT inside a void helper returns only from this call, not from the test. A reference
      // that does not point inside the document therefore skips this node's children, while the
      // walk of its siblings goes on.
      ASSERT_TRUE(text.starts_with("#/")) << text;
      // substr(1) drops the '#', which leaves a pointer such as "/components/schemas/pet". The
      // pointer is resolved against the whole sent document, not against the current node.
      EXPECT_TRUE(document.contains(Json::json_pointer(Decode(text.substr(1))))) << text;
    }
    // The "$ref" string itself is visited too, and the walk ends there at once because it is a
    // scalar.
    for (const auto& [key, value] : node.items()) ExpectSelfContained(document, value, references);
  } else if (node.is_array()) {
    for (const auto& value : node) ExpectSelfContained(document, value, references);
  }
}

// WriteSplit writes a JSON root and a YAML and a JSON schema file. They form a cycle: api.json →
// pet.yaml → owner.json → pet.yaml, and pet.yaml also points back into the root's own Error
// schema.
class SplitDefinitionTest : public CommandTest {
 protected:
  void WriteSplit() {
    // The root's only reference is relative to its own folder, "./schemas/pet.yaml".
    home.WriteFile("specs/api.json", R"({"openapi": "3.0.0", "info": {"title": "Split", "version": "1"},
      "paths": {"/pets": {"get": {"responses": {"200": {"description": "ok", "content": {"application/json":
        {"schema": {"type": "array", "items": {"$ref": "./schemas/pet.yaml"}}}}}}}}},
      "components": {"schemas": {"Error": {"type": "object"}}}})");
    // 'people/owner.json' resolves against schemas/, the folder of the file that refers to it.
    // '../api.json#/...' reaches back into the root through a pointer.
    home.WriteFile("specs/schemas/pet.yaml",
                   "type: object\nproperties:\n  owner: {$ref: 'people/owner.json'}\n"
                   "  error: {$ref: '../api.json#/components/schemas/Error'}\n");
    // "../pet.yaml", seen from people/, closes the cycle back to pet.yaml.
    home.WriteFile("specs/schemas/people/owner.json",
                   R"({"type": "object", "properties": {"pets": {"type": "array", "items": {"$ref": "../pet.yaml"}}}})");
  }
};

TEST_F(SplitDefinitionTest, ALocalFileIsUploadedAsOneDocument) {
  WriteSplit();
  server.On("POST", Service("/sdkgen/api/validate/upload"), Answer::Json(200, kPass));
  const auto result = Run({"validate", "./specs/api.json"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  const auto uploads = Received("POST", Service("/sdkgen/api/validate/upload"));
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].fileName, "./specs/api.json");
  EXPECT_EQ(uploads[0].parts[0].contentType, "application/octet-stream");
  // The sent part parses as JSON: the bundle keeps the root's format even though pet.yaml was
  // YAML.
  const Json sent = Json::parse(uploads[0].parts[0].content);  // the root's format kept
  int references = 0;
  ExpectSelfContained(sent, sent, references);
  // There are 4 edges after bundling: the array items → pet, pet.owner → owner, pet.error → Error,
  // and owner.pets.items → pet. The cycle is counted once per edge, not followed.
  EXPECT_EQ(references, 4);
  const Json& schemas = sent["components"]["schemas"];
  // Each outside file becomes a component named after its file name without the extension. A
  // pointer into the root's own Error schema points at that schema again rather than at a copy.
  EXPECT_EQ(schemas["pet"]["properties"]["owner"]["$ref"], "#/components/schemas/owner");
  EXPECT_EQ(schemas["pet"]["properties"]["error"]["$ref"], "#/components/schemas/Error");
  EXPECT_EQ(schemas["owner"]["properties"]["pets"]["items"]["$ref"], "#/components/schemas/pet");
}

// Each case is a root whose single query-parameter schema holds one bad reference. Both validate
// and generate must refuse it.
TEST_F(SplitDefinitionTest, RefusedBeforeAnythingIsSent) {
  WriteSplit();
  // A schema of a query parameter that refers to `reference`.
  const auto referringTo = [](const std::string& reference) {
    return R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"parameters": [{"name": "a", "in": "query",
        "schema": {"$ref": ")" + reference + R"("}}]}}}})";
  };
  // The file exists, but the pointer inside it does not resolve.
  home.WriteFile("specs/bad-pointer.json", referringTo("schemas/pet.yaml#/nope"));
  home.WriteFile("specs/missing.json", referringTo("schemas/gone.yaml"));
  // The working directory is the home: the host's own files sit in hidden folders there.
  home.WriteFile("specs/hidden.json", referringTo("../.cf/config.json"));
  // A file URL with an absolute path, outside both allowed folders.
  home.WriteFile("specs/outside.json", referringTo("file:///etc/hostname"));
  struct Case {
    std::string file;
    std::string reference;
    std::string reason;
  };
  const Case cases[] = {
      {"bad-pointer.json", "schemas/pet.yaml#/nope", "the JSON pointer '#/nope' does not resolve"},
      {"missing.json", "schemas/gone.yaml", "No such file or directory"},
      {"hidden.json", "../.cf/config.json", "it goes through a hidden file or folder"},
      {"outside.json", "file:///etc/hostname", "it lies outside the definition's folder and the working directory"},
  };
  // A request that did reach the generator would succeed, so the empty-request checks at the end
  // are what fail if a refusal comes too late.
  server.On("POST", Service("/sdkgen/api/generator/upload/android"), Answer::Json(201, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = "./specs/" + c.file;
    // Both commands share the same refusal, so every file runs twice: 8 runs in all.
    for (const auto& args : {std::vector<std::string>{"validate", path},
                             std::vector<std::string>{"generate", path, "--android"}}) {
      const auto result = Run(args);
      EXPECT_EQ(result.status, 1) << Describe(result);
      const std::string shown = AfterSpinner(result.out);
      // The message quotes the path as typed and the reference as written in the file, not the
      // resolved path.
      EXPECT_TRUE(shown.starts_with("FAILED\nThe OpenAPI definition cannot be sent as one document: '" + path +
                                    "' refers to '" + c.reference + "'"))
          << shown;
      // The reason is looked for anywhere, because system error text such as "No such file or
      // directory" is embedded in a longer message.
      EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
    }
  }
  EXPECT_TRUE(Received("POST", Service("/sdkgen/api/validate/upload")).empty());
  EXPECT_TRUE(Received("POST", Service("/sdkgen/api/generator/upload/android")).empty());
}

// "schemas" is the SDK folder, and with --output specs the unzip target covers specs/schemas,
// which holds pet.yaml. The run must stop before any request of any kind.
TEST_F(SplitDefinitionTest, UnzipCoversEveryDocumentOfTheBundle) {
  WriteSplit();
  // The SDK's folder "schemas" holds a document that the definition refers to.
  const auto result = Run({"generate", "./specs/api.json", "schemas", "--android", "--unzip", "--output", "specs"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_NE(AfterSpinner(result.out).find("which --unzip replaces"), std::string::npos) << result.out;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SplitDefinitionTest, ADefinitionOnThisMachineBringsInItsOriginsDocuments) {
  LoopbackServer elsewhere;
  // The root lives at /defs/api, so 'paths/pets.yaml' resolves against that URL to
  // /defs/paths/pets.yaml.
  server.On("GET", "/defs/api", Answer::Text(200, "openapi: 3.0.0\npaths:\n  /pets:\n    $ref: 'paths/pets.yaml'\n"));
  server.On("GET", "/defs/paths/pets.yaml",
            Answer::Text(200, "get:\n  responses:\n    '200':\n      description: ok\n      content:\n"
                              "        application/json:\n          schema: {$ref: '/defs/schemas/pet.json'}\n"));
  server.On("GET", "/defs/schemas/pet.json", Answer::Json(200, R"({"type": "object"})"));
  // The same address on another port: a second origin, which the definition must not draw from.
  server.On("GET", "/defs/far", Answer::Text(200, "openapi: 3.0.0\npaths:\n  /far:\n    $ref: '" + elsewhere.Url("/p.yaml") + "'\n"));
  server.On("POST", Service("/sdkgen/api/validate/raw"), Answer::Json(200, kPass));

  const auto result = Run({"validate", server.Url("/defs/api")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  const auto posts = Received("POST", Service("/sdkgen/api/validate/raw"));
  ASSERT_EQ(posts.size(), 1u);
  // Sent as YAML, the root's format.
  EXPECT_EQ(posts[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  // The referenced path item is inlined in place, while the schema is moved under components as
  // "pet" and referred to locally. Scalars such as "3.0.0" and "200" come out quoted.
  EXPECT_EQ(posts[0].body,
            "openapi: \"3.0.0\"\npaths:\n  /pets:\n    get:\n      responses:\n        \"200\":\n"
            "          description: ok\n          content:\n            application/json:\n"
            "              schema:\n                $ref: \"#/components/schemas/pet\"\n"
            "components:\n  schemas:\n    pet:\n      type: object\n");
  // Each referenced document is fetched once, and none of the fetches carries the login's
  // Authorization header.
  for (const auto& path : {"/defs/paths/pets.yaml", "/defs/schemas/pet.json"}) {
    ASSERT_EQ(Received("GET", path).size(), 1u) << path;
    EXPECT_FALSE(Received("GET", path)[0].HasHeader("Authorization"));
  }

  // Another origin of this machine is neither fetched nor passed on.
  const auto far = Run({"validate", server.Url("/defs/far")});
  // The far definition fails with status 1 before anything is posted.
  EXPECT_EQ(far.status, 1) << Describe(far);
  EXPECT_NE(far.out.find("it names another origin than the definition's"), std::string::npos) << far.out;
  // The other origin gets no request at all.
  EXPECT_TRUE(elsewhere.Requests().empty());
  // The count is still the single post from the first run.
  EXPECT_EQ(Received("POST", Service("/sdkgen/api/validate/raw")).size(), 1u);
}

}  // namespace

// A definition split across files or URLs sent as one document: what the bundle holds, what it
// refuses, and the quick scan that leaves every other definition alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <climits>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plugin/definition/bundler.hpp"
#include "plugin/definition/legacy_tree.hpp"
#include "plugin/definition/local_definition.hpp"
#include "plugin/definition/ref_scan.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using plugin::definition::BundleDefinition;
using plugin::definition::BundleLimits;
using plugin::definition::DocumentName;
using plugin::definition::LocalFileSource;
using plugin::definition::legacy::ParseDocument;
using plugin::definition::RefScanner;
using plugin::definition::SameOriginSource;
using plugin::definition::legacy::Tree;
using testsupport::Answer;
using testsupport::LoopbackServer;
using testsupport::TempDir;

Tree Parse(const std::string& text) {
  auto parsed = ParseDocument(text, 1000000, 500);
  if (!parsed) throw std::runtime_error("unparsable: " + text);
  return parsed->tree;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Lexical join, enough for the fixtures' "./" and "../".
std::string Join(const std::string& folder, const std::string& relative) {
  std::vector<std::string> parts;
  std::string all = folder + "/" + relative;
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t slash = all.find('/', start);
    const std::string part = all.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      parts.pop_back();
    } else if (part != "." && !(part.empty() && !parts.empty())) {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Every reference replaced by what it names, down to a fixed nesting: equal for two documents
// that say the same, cycles included. `load` gives the tree of a document; "" names `file`.
Tree Expand(const Tree& node, const std::string& file, const std::function<const Tree&(const std::string&)>& load,
            int depth) {
  if (depth > 14) return "...";
  if (node.is_object()) {
    if (const auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
      const std::string text = *ref;
      if (text.starts_with("http://") || text.starts_with("https://")) return node;
      const std::size_t hash = text.find('#');
      const std::string part = text.substr(0, hash);
      const std::string doc = part.empty() ? file : Join(Folder(file), part);
      const std::string pointer = hash == std::string::npos ? "" : Decode(text.substr(hash + 1));
      return Expand(load(doc).at(Tree::json_pointer(pointer)), doc, load, depth);
    }
    Tree out = Tree::object();
    for (const auto& [key, value] : node.items()) out[key] = Expand(value, file, load, depth + 1);
    return out;
  }
  if (node.is_array()) {
    Tree out = Tree::array();
    for (const auto& value : node) out.push_back(Expand(value, file, load, depth + 1));
    return out;
  }
  return node;
}

// What a service that reads only the document sent sees: every reference inside it resolves
// and none names another document.
void ExpectSelfContained(const Tree& node) {
  if (node.is_object()) {
    if (const auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
      const std::string text = *ref;
      EXPECT_TRUE(text.starts_with("#") || text.starts_with("https://")) << text;
    }
    for (const auto& [key, value] : node.items()) ExpectSelfContained(value);
  } else if (node.is_array()) {
    for (const auto& value : node) ExpectSelfContained(value);
  }
}

class BundleTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& text) {
    dir.WriteFile(relative, text);
    files[dir / relative] = text;
  }

  // Bundles `root` (a path below the folder) and checks the result against the split files.
  Tree BundleAndCheck(const std::string& root, const std::string& expectFormat) {
    const std::string path = dir / root;
    LocalFileSource source(Folder(path));
    auto bundled = BundleDefinition(files.at(path), DocumentName{path, path, path}, source);
    EXPECT_TRUE(bundled) << (bundled ? "" : bundled.error().message);
    if (!bundled || !*bundled) {
      ADD_FAILURE() << "nothing bundled";
      return Tree();
    }
    const std::string& text = (*bundled)->document;
    // The root keeps its format.
    EXPECT_EQ(ParseDocument(text, 1000000, 500)->format == plugin::definition::legacy::TreeFormat::Json ? "json" : "yaml",
              expectFormat);
    const Tree sent = Parse(text);
    ExpectSelfContained(sent);
    std::map<std::string, Tree> trees;
    const auto split = [&](const std::string& doc) -> const Tree& {
      if (!trees.contains(doc)) trees[doc] = Parse(files.at(doc));
      return trees[doc];
    };
    const auto one = [&](const std::string&) -> const Tree& { return sent; };
    // The same operations once every reference is followed.
    EXPECT_EQ(Expand(sent.at("paths"), "sent", one, 0).dump(), Expand(split(path).at("paths"), path, split, 0).dump());
    return sent;
  }

  TempDir dir;
  std::map<std::string, std::string> files;
};

TEST_F(BundleTest, OpenApi3SplitAcrossYamlAndJsonInNestedFolders) {
  Write("api/api.yaml", R"(openapi: 3.0.0
info: {title: Split, version: "1"}
paths:
  /pets:
    get:
      parameters:
        - $ref: './params/limit.yaml'
      responses:
        '200':
          description: ok
          content:
            application/json:
              schema:
                type: array
                items: {$ref: './schemas/pet.yaml'}
  /owners:
    $ref: 'paths/owners.json'
  /odd:
    get:
      responses:
        '200':
          description: odd
          content:
            application/json:
              schema: {$ref: "schemas/defs.json#/a~1b"}
            text/plain:
              schema: {$ref: "schemas/defs.json#/with%20blank"}
components:
  schemas:
    Error: {type: object, properties: {code: {type: integer}}}
)");
  Write("api/schemas/pet.yaml", R"(type: object
properties:
  owner: {$ref: './owner.json'}
  error: {$ref: '../api.yaml#/components/schemas/Error'}
  again: {$ref: '#/properties/owner'}
  tags: {type: array, items: {type: string}}
)");
  // A cycle between files: the owner's pets are pets.
  Write("api/schemas/owner.json", R"({"type": "object", "properties": {"pets": {"type": "array",
      "items": {"$ref": "pet.yaml"}}, "name": {"type": "string"}}})");
  Write("api/schemas/defs.json", R"({"a/b": {"type": "string", "format": "slash"}, "with blank": {"type": "number"}})");
  Write("api/params/limit.yaml", "name: limit\nin: query\nschema: {type: integer}\n");
  Write("api/paths/owners.json", R"({"get": {"responses": {"200": {"description": "ok", "content":
      {"application/json": {"schema": {"$ref": "../schemas/owner.json"}}}}}}})");

  Tree sent = BundleAndCheck("api/api.yaml", "yaml");
  // Key order of the root stays; models keep names of their own, each brought in once.
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"openapi", "info", "paths", "components"}));
  Tree& schemas = sent["components"]["schemas"];
  EXPECT_EQ(schemas["pet"]["properties"]["owner"]["$ref"], "#/components/schemas/owner");
  EXPECT_EQ(schemas["pet"]["properties"]["error"]["$ref"], "#/components/schemas/Error");
  EXPECT_EQ(schemas["owner"]["properties"]["pets"]["items"]["$ref"], "#/components/schemas/pet");
  EXPECT_EQ(schemas["a_b"]["format"], "slash");
  EXPECT_EQ(sent["components"]["parameters"]["limit"]["name"], "limit");
  EXPECT_EQ(sent["paths"]["/owners"]["get"]["responses"]["200"]["description"], "ok");  // a path item in place
  EXPECT_EQ(sent["openapi"], "3.0.0");  // typed as YAML types it, quoted where it was
  EXPECT_EQ(sent["info"]["version"], "1");
}

TEST_F(BundleTest, Swagger2JsonKeepsJsonAndUsesItsSections) {
  Write("swagger.json", R"({"swagger": "2.0", "info": {"title": "S", "version": "1"}, "paths": {"/p": {"get": {
      "parameters": [{"$ref": "common.yaml#/parameters/Limit"}],
      "responses": {"200": {"$ref": "common.yaml#/responses/Ok"}, "404": {"$ref": "./common.yaml#/responses/Ok"}}}}}})");
  Write("common.yaml", R"(parameters:
  Limit: {name: limit, in: query, type: integer}
responses:
  Ok:
    description: ok
    schema: {$ref: '#/definitions/Thing'}
definitions:
  Thing: {type: object, properties: {next: {$ref: '#/definitions/Thing'}}}
)");
  Tree sent = BundleAndCheck("swagger.json", "json");
  EXPECT_EQ(sent["parameters"]["Limit"]["in"], "query");
  EXPECT_EQ(sent["responses"]["Ok"]["schema"]["$ref"], "#/definitions/Thing");
  EXPECT_EQ(sent["definitions"]["Thing"]["properties"]["next"]["$ref"], "#/definitions/Thing");
  EXPECT_EQ(sent["paths"]["/p"]["get"]["responses"]["404"]["$ref"], "#/responses/Ok");  // brought in once
}

TEST(DocumentTree, YamlReadAsALoadReadsItAndWrittenBackTheSame) {
  const std::string text = R"(base: &base {type: object, description: shared}
merged:
  <<: *base
  description: own
list: [1, -2, 0x1F, 1.5, .inf, true, ~, '007', "200", 3.0.0, "a: b", "line\nbreak"]
"200": {}
/pets/{id}: []
)";
  const auto parsed = ParseDocument(text, 100000, 100);
  ASSERT_TRUE(parsed);
  const Tree& tree = parsed->tree;
  EXPECT_EQ(tree["merged"].dump(), R"({"type":"object","description":"own"})");
  EXPECT_EQ(tree["list"].dump(), R"([1,-2,31,1.5,null,true,null,"007","200","3.0.0","a: b","line\nbreak"])");
  EXPECT_TRUE(std::isinf(tree["list"][4].get<double>()));
  // Written back, it reads as the same tree, key order included.
  const auto again = ParseDocument(plugin::definition::legacy::WriteYaml(tree), 100000, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tree.dump(), tree.dump());
  EXPECT_EQ(again->format, plugin::definition::legacy::TreeFormat::Yaml);
  // An alias that would expand beyond the bound is no document.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'h'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [*" + static_cast<char>(c - 1) + ", *" + static_cast<char>(c - 1) +
            ", *" + static_cast<char>(c - 1) + ", *" + static_cast<char>(c - 1) + "]\n";
  }
  EXPECT_FALSE(ParseDocument(bomb, 10000, 100));
}

TEST_F(BundleTest, NothingToBringInLeavesTheDefinitionAsItIs) {
  const std::string path = dir / "api.json";
  for (const char* text : {
           R"({"openapi": "3.0.0", "paths": {}})",
           R"({"openapi": "3.0.0", "x": {"$ref": "#/components/schemas/A"}, "components": {"schemas": {"A": {}}}})",
           R"({"openapi": "3.0.0", "x": {"$ref": "https://example.com/a.yaml#/A"}})",
           "just some words",
       }) {
    SCOPED_TRACE(text);
    LocalFileSource source(dir.Path());
    auto bundled = BundleDefinition(text, DocumentName{path, path, path}, source);
    ASSERT_TRUE(bundled) << bundled.error().message;
    EXPECT_FALSE(*bundled);
  }
}

TEST_F(BundleTest, RefusedReferencesNameTheDocumentTheReferenceAndTheReason) {
  Write("home/proj/api.yaml", "openapi: 3.0.0\n");
  Write("home/proj/schemas/pet.yaml", "type: object\n");
  Write("home/proj/key.pem", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----\n");
  Write("home/.cf/config.json", R"({"AccessToken": "bearer secret"})");
  Write("home/proj/.private/x.yaml", "type: object\n");
  Write("home/outside.yaml", "type: object\n");
  ASSERT_EQ(::symlink((dir / "home/proj/.private/x.yaml").c_str(), (dir / "home/proj/link.yaml").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "home/outside.yaml").c_str(), (dir / "home/proj/away.yaml").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "home/proj/pipe.yaml").c_str(), 0600), 0);
  struct Case {
    std::string reference;
    std::string reason;
  };
  const Case cases[] = {
      {"./missing.yaml", "No such file or directory"},
      {"./schemas/pet.yaml#/properties/none", "the JSON pointer '#/properties/none' does not resolve"},
      {"./schemas/pet.yaml#no-pointer", "is no JSON pointer"},
      {"../.cf/config.json", "hidden file or folder"},
      {"./.private/x.yaml", "hidden file or folder"},
      {"link.yaml", "hidden file or folder"},  // a link inside to a hidden folder
      {"../outside.yaml", "outside the definition's folder and the working directory"},
      {"away.yaml", "outside the definition's folder and the working directory"},
      {"file://" + dir.Path() + "/home/outside.yaml", "outside the definition's folder"},
      {dir.Path() + "/home/outside.yaml", "outside the definition's folder"},
      {"./key.pem", "is not a JSON or YAML mapping or list"},
      {"./pipe.yaml", "is not a regular file"},
      {"//example.com/x.yaml", "another host"},
  };
  const std::string root = dir / "home/proj/api.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string text = "openapi: 3.0.0\npaths:\n  /a:\n    $ref: '" + c.reference + "'\n";
    LocalFileSource source(Folder(root));
    auto bundled = BundleDefinition(text, DocumentName{root, "./proj/api.yaml", root}, source);
    ASSERT_FALSE(bundled);
    const std::string& message = bundled.error().message;
    EXPECT_NE(message.find("'./proj/api.yaml' refers to '" + c.reference + "'"), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos);
  }

  // Inside the tree, an absolute path and a file: URL are followed like a relative one.
  for (const std::string& reference : {dir.Path() + "/home/proj/schemas/pet.yaml",
                                      "file://" + dir.Path() + "/home/proj/schemas/pet.yaml"}) {
    const std::string text = "openapi: 3.0.0\nx:\n  schema: {$ref: '" + reference + "'}\n";
    LocalFileSource source(Folder(root));
    auto bundled = BundleDefinition(text, DocumentName{root, root, root}, source);
    ASSERT_TRUE(bundled && *bundled) << (bundled ? "nothing" : bundled.error().message);
    EXPECT_EQ(Parse((*bundled)->document)["components"]["schemas"]["pet"]["type"], "object");
  }
}

TEST_F(BundleTest, BoundsOnDocumentsSizeAndDepth) {
  Write("a.yaml", "type: object\nproperties: {b: {$ref: 'b.yaml'}}\n");
  Write("b.yaml", "type: object\nproperties: {c: {$ref: 'c.yaml'}}\n");
  Write("c.yaml", "type: object\n");
  const std::string root = dir / "api.yaml";
  const std::string text = "openapi: 3.0.0\nx:\n  schema: {$ref: 'a.yaml'}\n";
  struct Case {
    BundleLimits limits;
    std::string message;
  };
  const Case cases[] = {
      {{2, 1024, 100}, "more than 2 documents"},
      {{10, 60, 100}, "beyond the size a bundle may reach"},
      {{10, 1024, 4}, "deeper than 4 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LocalFileSource source(dir.Path());
    auto bundled = BundleDefinition(text, DocumentName{root, root, root}, source, c.limits);
    ASSERT_FALSE(bundled);
    EXPECT_NE(bundled.error().message.find(c.message), std::string::npos) << bundled.error().message;
  }
}

// A definition that is no regular file (a pipe) is read once; its references resolve against the
// working directory, and the upload carries the one document under the name given.
TEST_F(BundleTest, APipeIsReadOnceAndResolvesAgainstTheWorkingDirectory) {
  Write("schemas/pet.yaml", "type: object\n");
  ASSERT_EQ(::mkdir((dir / "in").c_str(), 0700), 0);
  const std::string fifo = dir / "in/api.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  std::thread writer([&] {
    std::ofstream out(fifo);  // opened once: a second reader would wait for ever
    out << "openapi: 3.0.0\nx:\n  schema: {$ref: 'schemas/pet.yaml'}\n";
  });
  auto prepared = plugin::definition::PrepareLocalDefinition("./in/api.yaml");
  writer.join();
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->upload.path, "./in/api.yaml");
  ASSERT_TRUE(prepared->upload.bundled);
  EXPECT_EQ(*prepared->upload.bundled,
            "openapi: \"3.0.0\"\nx:\n  schema:\n    $ref: \"#/components/schemas/pet\"\n"
            "components:\n  schemas:\n    pet:\n      type: \"object\"\n");
  ASSERT_EQ(prepared->documents.size(), 1u);
  EXPECT_TRUE(prepared->documents[0].ends_with("/schemas/pet.yaml"));
}

TEST(RefScan, CandidatesAreReferencesToOtherDocuments) {
  struct Case {
    std::string text;
    bool local;   // a local file's view: absolute URLs are the service's
    bool fetched;  // a fetched definition's view
  };
  const Case cases[] = {
      {R"({"a": {"$ref": "#/components/schemas/A"}})", false, false},
      {R"({"a": {"$ref" : "./pet.json"}})", true, true},
      {"a:\n  $ref: pet.yaml\n", true, true},
      {"a: {$ref: '#/x'}\n", false, false},
      {"a:\n  '$ref':\n    \"../x.yaml#/A\"\n", true, true},
      {R"({"a": {"$ref": "https://example.com/a.json"}})", false, true},
      {"price: $5, $refund: no\n", false, false},
      {"nothing here", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefScanner(false).Scan(c.text, true), c.local);
    EXPECT_EQ(RefScanner(true).Scan(c.text, true), c.fetched);
  }
  // A reference cut between two pieces is found in the next, which repeats the overlap.
  const std::string padding(1000, ' ');
  const std::string text = padding + "{\"$ref\": \"./pet.json\"}";
  const std::size_t cut = text.size() - 10;
  EXPECT_FALSE(RefScanner(false).Scan(std::string_view(text).substr(0, cut), false));
  EXPECT_TRUE(RefScanner(false).Scan(std::string_view(text).substr(cut - RefScanner::kOverlap), true));
}

TEST(FetchedBundle, PartsComeFromTheSameOriginWithoutCredentials) {
  LoopbackServer server;
  LoopbackServer other;
  server.On("GET", "/api/schemas/pet.yaml", Answer::Text(200, "type: object\nproperties:\n  owner: {$ref: 'owner.json'}\n"));
  server.On("GET", "/api/schemas/owner.json", Answer::Json(200, R"({"type": "object", "properties": {"home": {"$ref": "/shared/place.json"}}})"));
  server.On("GET", "/shared/place.json", Answer::Json(200, R"({"type": "string"})"));
  server.On("GET", "/api/gone.yaml", Answer::Text(404, "Not found"));
  other.On("GET", "/x.yaml", Answer::Text(200, "type: object\n"));
  const std::string root = R"({"openapi": "3.0.0", "paths": {"/p": {"get": {"responses": {"200": {"description": "ok",
      "content": {"application/json": {"schema": {"$ref": "schemas/pet.yaml"}}}}}}}},
      "x-remote": {"$ref": "https://specs.example.com/common.yaml"}})";
  const auto spec = plugin::definition::BundleFetchedDefinition(root, server.Url("/api/spec"));
  ASSERT_TRUE(spec) << spec.error().message;
  Tree sent = Parse(*spec);
  ExpectSelfContained(sent);
  EXPECT_EQ(sent["components"]["schemas"]["pet"]["properties"]["owner"]["$ref"], "#/components/schemas/owner");
  EXPECT_EQ(sent["components"]["schemas"]["place"]["type"], "string");
  EXPECT_EQ(sent["x-remote"]["$ref"], "https://specs.example.com/common.yaml");  // the service's to fetch
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
  EXPECT_EQ(server.Requests().size(), 3u);

  struct Case {
    std::string reference;
    std::string reason;
  };
  const Case cases[] = {
      {other.Url("/x.yaml"), "another origin"},
      {"//127.0.0.1:" + std::to_string(other.Port()) + "/x.yaml", "another origin"},
      {"file:///etc/passwd", "may not refer to local files"},
      {"gone.yaml", "answered with status 404"},
      {"schemas/pet.yaml#/nope", "does not resolve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string text = "openapi: 3.0.0\npaths:\n  /a:\n    $ref: '" + c.reference + "'\n";
    const auto refused = plugin::definition::BundleFetchedDefinition(text, server.Url("/api/spec"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(c.reason), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find(server.Url("/api/spec")), std::string::npos);
  }
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace

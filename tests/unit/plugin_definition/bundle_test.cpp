// A definition split across files or URLs sent as one document: what the bundle holds, what it
// leaves as written, what it refuses, and the quick scan that leaves every other definition alone.
//
// The property behind most cases: the bundle, read back and with every reference followed, says
// the same as the split files with theirs followed (numbers by exact value, key order kept,
// cycles cut at their first repeat).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/definition/bundler.hpp"
#include "plugin/definition/document_tree.hpp"
#include "plugin/definition/json_pointer.hpp"
#include "plugin/definition/local_definition.hpp"
#include "plugin/definition/local_file_source.hpp"
#include "plugin/definition/ref_scan.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using plugin::definition::BundleDefinition;
using plugin::definition::BundleLimits;
using plugin::definition::DocumentName;
using plugin::definition::LocalFileSource;
using plugin::definition::Node;
using plugin::definition::NodeKind;
using plugin::definition::RefScanner;
using plugin::definition::TreeFormat;
using testsupport::Answer;
using testsupport::LoopbackServer;
using testsupport::TempDir;

// A text read as a tree, kept with the text its strings may point into.
struct Parsed {
  std::string text;
  plugin::definition::Document document;
  const Node& Root() const { return *document.root; }
};

std::shared_ptr<Parsed> Parse(std::string text) {
  auto parsed = std::make_shared<Parsed>();
  parsed->text = std::move(text);
  auto read = plugin::definition::ReadDocument(parsed->text);
  if (!read) throw std::runtime_error("unreadable: " + parsed->text.substr(0, 200));
  parsed->document = std::move(*read);
  return parsed;
}

// The node at a "/"-separated path of keys and indices (no escapes needed by the fixtures).
const Node* At(const Node& root, std::string_view path) {
  const Node* at = &root;
  while (!path.empty() && at != nullptr) {
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    at = plugin::definition::Step(*at, path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return at;
}

std::string TextAt(const Node& root, std::string_view path) {
  const Node* at = At(root, path);
  return at == nullptr ? "<none>" : std::string(at->Text());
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
  std::string all = relative.starts_with('/') ? relative : folder + "/" + relative;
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

// A number's exact value as sign, significant digits and exponent: "1.50e2", "150" and "0x96"
// give the same.
std::string ExactNumber(const Node& node) {
  std::string text(node.Text());
  if (node.origin == TreeFormat::Yaml) {
    auto json = plugin::definition::WriteJson(node, 1 << 20);
    if (!json) return "not-a-json-number:" + text;
    text = json->substr(0, json->size() - 1);
  }
  std::string sign;
  if (text[0] == '-') sign = "-", text.erase(0, 1);
  long exponent = 0;
  if (const auto e = text.find_first_of("eE"); e != std::string::npos) {
    exponent = std::stol(text.substr(e + 1));
    text.resize(e);
  }
  std::string digits;
  for (const char c : text) {
    if (c != '.') digits += c;
  }
  if (const auto dot = text.find('.'); dot != std::string::npos) exponent -= static_cast<long>(text.size() - dot - 1);
  while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back(), ++exponent;
  if (digits == "0") return "0";
  return sign + digits + "e" + std::to_string(exponent);
}

// Literal data: never a place for references.
bool LiteralKey(std::string_view key, const Node& value) {
  return key == "example" || key == "default" || key == "enum" || key == "const" || key == "value" ||
         (key == "examples" && value.IsSequence());
}

std::set<std::string>* gFiles = nullptr;  // the fixture's files, for names that hold "#"

// Where a reference's fragment starts: nowhere when the whole reference names a file.
std::size_t WholeFileOr(const std::string& reference, const std::string& from) {
  if (gFiles != nullptr && gFiles->contains(Join(Folder(from), Decode(reference)))) return std::string::npos;
  return reference.find('#');
}

// A document's tree by its path ("sent" for the bundle).
using Loader = std::function<const Node&(const std::string&)>;

// Every reference followed, as data: the text two documents that say the same share.
void Expand(const Node& node, const std::string& file, const Loader& load, std::vector<const Node*>& stack,
            std::string& out, int depth = 0) {
  // Both sides are cut at the same nesting: enough to tell them apart, within the test's stack.
  if (depth > 300) {
    out += "...";
    return;
  }
  switch (node.kind) {
    case NodeKind::Null: out += "null"; return;
    case NodeKind::Boolean: out += (node.Text()[0] == 't' || node.Text()[0] == 'T') ? "true" : "false"; return;
    case NodeKind::Integer:
    case NodeKind::Float: out += ExactNumber(node); return;
    case NodeKind::String: out += "\"" + std::string(node.Text()) + "\""; return;
    case NodeKind::Sequence:
      out += "[";
      for (const Node* item : node.Items()) {
        Expand(*item, file, load, stack, out, depth + 1);
        out += ",";
      }
      out += "]";
      return;
    case NodeKind::Mapping: break;
  }
  const Node* ref = node.Find("$ref");
  if (ref != nullptr && ref->IsString() && !ref->Text().starts_with("http")) {
    const std::string text(ref->Text());
    // A split tool's file name may hold "#": a reference that names a file as a whole names it.
    const std::size_t hash = WholeFileOr(text, file);
    const std::string part = text.substr(0, hash);
    const std::string doc = part.empty() ? file : Join(Folder(file), part);
    const std::string fragment = hash == std::string::npos ? "" : Decode(text.substr(hash + 1));
    const auto tokens = plugin::definition::PointerTokens(fragment);
    const Node* target = tokens ? plugin::definition::EvaluatePointer(load(doc), *tokens) : nullptr;
    if (target == nullptr) throw std::runtime_error("unresolved in test: " + text + " from " + file);
    if (std::find(stack.begin(), stack.end(), target) != stack.end()) {
      out += "<cycle>";
      return;
    }
    stack.push_back(target);
    // A reference's own fields (a path item's summary) win over its target's.
    std::map<std::string, const Node*> own;
    for (const auto& entry : node.Entries()) {
      if (entry.key != "$ref") own[std::string(entry.key)] = entry.value;
    }
    if (own.empty() || !target->IsMapping()) {
      Expand(*target, doc, load, stack, out, depth + 1);
    } else {
      out += "{";
      for (const auto& entry : target->Entries()) {
        const auto mine = own.find(std::string(entry.key));
        out += std::string(entry.key) + ":";
        if (mine != own.end()) {
          Expand(*mine->second, file, load, stack, out, depth + 1);
          own.erase(mine);
        } else {
          Expand(*entry.value, doc, load, stack, out, depth + 1);
        }
        out += ",";
      }
      for (const auto& [key, value] : own) {
        out += key + ":";
        Expand(*value, file, load, stack, out, depth + 1);
        out += ",";
      }
      out += "}";
    }
    stack.pop_back();
    return;
  }
  out += "{";
  for (const auto& entry : node.Entries()) {
    out += std::string(entry.key) + ":";
    if (entry.key == "mapping" && entry.value->IsMapping() && file != "literal") {
      // A discriminator's mapping value that names a document stands for that document.
      out += "{";
      for (const auto& m : entry.value->Entries()) {
        out += std::string(m.key) + ":";
        if (m.value->IsString() && m.value->Text().find('/') != std::string_view::npos) {
          plugin::definition::Arena arena;
          const plugin::definition::Entry asRef{"$ref", m.value};
          Expand(*arena.Mapping(std::span<const plugin::definition::Entry>(&asRef, 1)), file, load, stack, out,
                 depth + 1);
        } else {
          Expand(*m.value, file, load, stack, out, depth + 1);
        }
        out += ",";
      }
      out += "},";
      continue;
    }
    if (LiteralKey(entry.key, *entry.value)) {
      std::vector<const Node*> none;
      const Loader nothing = [&](const std::string&) -> const Node& { throw std::runtime_error("literal"); };
      std::string literal;
      // Literal data is compared as written: a "$ref" inside it is data too.
      std::function<void(const Node&)> plain = [&](const Node& n) {
        if (n.IsMapping()) {
          literal += "{";
          for (const auto& e : n.Entries()) {
            literal += std::string(e.key) + ":";
            plain(*e.value);
            literal += ",";
          }
          literal += "}";
        } else if (n.IsSequence()) {
          literal += "[";
          for (const Node* i : n.Items()) plain(*i), literal += ",";
          literal += "]";
        } else {
          Expand(n, file, nothing, none, literal);
        }
      };
      plain(*entry.value);
      out += literal;
    } else {
      Expand(*entry.value, file, load, stack, out, depth + 1);
    }
    out += ",";
  }
  out += "}";
}

// What a service that reads only the document sent sees: every reference inside it stays inside.
void ExpectSelfContained(const Node& node, bool literal = false) {
  if (node.IsMapping()) {
    const Node* ref = node.Find("$ref");
    if (!literal && ref != nullptr && ref->IsString()) {
      EXPECT_TRUE(ref->Text().starts_with("#") || ref->Text().starts_with("https://")) << ref->Text();
    }
    for (const auto& entry : node.Entries()) ExpectSelfContained(*entry.value, literal || LiteralKey(entry.key, *entry.value));
  } else if (node.IsSequence()) {
    for (const Node* item : node.Items()) ExpectSelfContained(*item, literal);
  }
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { gFiles = &names; }
  void TearDown() override { gFiles = nullptr; }

  void Write(const std::string& relative, const std::string& text) {
    dir.WriteFile(relative, text);
    files[dir / relative] = text;
    names.insert(dir / relative);
  }

  support::Expected<std::optional<plugin::definition::Bundled>> Bundle(const std::string& root,
                                                                      const BundleLimits& limits = {}) {
    const std::string path = dir / root;
    LocalFileSource source(Folder(path));
    return BundleDefinition(files.at(path), DocumentName{path, path, path}, source, limits);
  }

  // Bundles `root` (a path below the folder), checks that it says what the split files say, and
  // returns what was sent.
  std::shared_ptr<Parsed> BundleAndCheck(const std::string& root, TreeFormat expectFormat, bool selfContained = true) {
    auto bundled = Bundle(root);
    if (!bundled) throw std::runtime_error(bundled.error().message);
    if (!*bundled) throw std::runtime_error("nothing bundled");
    auto sent = Parse((*bundled)->document);
    EXPECT_EQ(sent->document.format, expectFormat);
    if (selfContained) ExpectSelfContained(sent->Root());
    std::map<std::string, std::shared_ptr<Parsed>> trees;
    plugin::definition::Arena texts;
    const Loader split = [&](const std::string& doc) -> const Node& {
      const std::string& text = files.at(doc);
      // A code sample's file is its text.
      if (!doc.ends_with(".json") && !doc.ends_with(".yaml") && !doc.ends_with(".yml")) return *texts.String(text);
      if (!trees.contains(doc)) trees[doc] = Parse(text);
      return trees[doc]->Root();
    };
    const Loader one = [&](const std::string&) -> const Node& { return sent->Root(); };
    std::string fromBundle;
    std::string fromSplit;
    std::vector<const Node*> stack;
    Expand(*At(sent->Root(), "/paths"), "sent", one, stack, fromBundle);
    Expand(*At(split(dir / root), "/paths"), dir / root, split, stack, fromSplit);
    EXPECT_EQ(fromBundle, fromSplit);
    return sent;
  }

  TempDir dir;
  std::map<std::string, std::string> files;
  std::set<std::string> names;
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

  const auto sent = BundleAndCheck("api/api.yaml", TreeFormat::Yaml);
  const Node& root = sent->Root();
  // Key order of the root stays; models keep names of their own, each brought in once.
  std::vector<std::string> keys;
  for (const auto& entry : root.Entries()) keys.emplace_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"openapi", "info", "paths", "components"}));
  EXPECT_EQ(TextAt(root, "/components/schemas/pet/properties/owner/$ref"), "#/components/schemas/owner");
  EXPECT_EQ(TextAt(root, "/components/schemas/pet/properties/error/$ref"), "#/components/schemas/Error");
  EXPECT_EQ(TextAt(root, "/components/schemas/owner/properties/pets/items/$ref"), "#/components/schemas/pet");
  EXPECT_EQ(TextAt(root, "/components/schemas/a_b/format"), "slash");
  EXPECT_EQ(TextAt(root, "/components/parameters/limit/name"), "limit");
  EXPECT_EQ(TextAt(root, "/paths/~1owners/get/responses/200/description"), "<none>");  // "~1" is no key here
  EXPECT_EQ(TextAt(*At(root, "/paths")->Find("/owners"), "/get/responses/200/description"), "ok");  // in place
  EXPECT_EQ(At(root, "/openapi")->kind, NodeKind::String);  // a version stays a string
  EXPECT_EQ(At(root, "/info/version")->kind, NodeKind::String);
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
  const auto sent = BundleAndCheck("swagger.json", TreeFormat::Json);
  const Node& root = sent->Root();
  EXPECT_EQ(TextAt(root, "/parameters/Limit/in"), "query");
  EXPECT_EQ(TextAt(root, "/responses/Ok/schema/$ref"), "#/definitions/Thing");
  EXPECT_EQ(TextAt(root, "/definitions/Thing/properties/next/$ref"), "#/definitions/Thing");
  EXPECT_EQ(TextAt(*At(root, "/paths")->Find("/p"), "/get/responses/404/$ref"), "#/responses/Ok");  // once
}

// The layout a split tool writes: the root names every component's file at its own entry, and the
// path files name the same component files again. Models keep the root's names.
TEST_F(BundleTest, ASplitToolsLayoutKeepsTheRootsNamesAndItsOddFileNames) {
  Write("openapi.yaml", R"(openapi: 3.1.0
info: {title: Split, version: "1"}
paths:
  /pets:
    $ref: paths/pets.yaml
  /.well-known/openid-configuration:
    $ref: paths/.well-known_openid-configuration_.json
  /?Action=Run:
    $ref: paths/#Action=Run.json
components:
  schemas:
    Pet:
      $ref: components/schemas/Pet.yaml
    Kind:
      $ref: components/schemas/Kind.yaml
)");
  Write("paths/pets.yaml", R"(get:
  x-code-samples:
    - lang: Shell
      source:
        $ref: ../code_samples/Shell/pets/get.sh
  responses:
    '200':
      description: ok
      content:
        application/json:
          schema:
            $ref: ../components/schemas/Pet.yaml
)");
  Write("paths/.well-known_openid-configuration_.json", R"({"get": {"responses": {"200": {"description": "oidc"}}}})");
  Write("paths/#Action=Run.json", R"({"post": {"responses": {"204": {"description": "ran"}}}})");
  Write("code_samples/Shell/pets/get.sh", "curl -s \"$HOST/pets\" | jq '.[0]'\n");
  Write("components/schemas/Pet.yaml", R"(type: object
discriminator:
  propertyName: kind
  mapping:
    dog: ./Dog.yaml
    cat: Cat
properties:
  kind: {$ref: ./Kind.yaml}
)");
  Write("components/schemas/Kind.yaml", "type: string\nenum: [dog, cat]\n");
  Write("components/schemas/Dog.yaml", "allOf: [{$ref: ./Pet.yaml}]\n");

  const auto sent = BundleAndCheck("openapi.yaml", TreeFormat::Yaml);
  const Node& root = sent->Root();
  const Node& paths = *At(root, "/paths");
  const Node* schema = At(*paths.Find("/pets"), "/get/responses/200/content");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(TextAt(*schema->Find("application/json"), "/schema/$ref"), "#/components/schemas/Pet");
  EXPECT_EQ(TextAt(*paths.Find("/pets"), "/get/x-code-samples/0/source"), "curl -s \"$HOST/pets\" | jq '.[0]'\n");
  EXPECT_EQ(TextAt(*paths.Find("/.well-known/openid-configuration"), "/get/responses/200/description"), "oidc");
  EXPECT_EQ(TextAt(*paths.Find("/?Action=Run"), "/post/responses/204/description"), "ran");
  EXPECT_EQ(TextAt(root, "/components/schemas/Pet/properties/kind/$ref"), "#/components/schemas/Kind");
  // A mapping value that names a document points where that schema went; a bare name stays.
  EXPECT_EQ(TextAt(root, "/components/schemas/Pet/discriminator/mapping/dog"), "#/components/schemas/Dog");
  EXPECT_EQ(TextAt(root, "/components/schemas/Pet/discriminator/mapping/cat"), "Cat");
  EXPECT_EQ(TextAt(root, "/components/schemas/Dog/allOf/0/$ref"), "#/components/schemas/Pet");
  std::set<std::string> schemas;
  for (const auto& entry : At(root, "/components/schemas")->Entries()) schemas.emplace(entry.key);
  EXPECT_EQ(schemas, (std::set<std::string>{"Pet", "Kind", "Dog"}));
}

// Literal data is data: a "$ref" in an example, a default, an enum or a const is never followed,
// whether or not a file of that name exists, and a definition whose only "$ref"s are there is sent
// as it is.
TEST_F(BundleTest, LiteralDataIsNeverFollowed) {
  Write("server-statistics-actions.yaml", "type: object\n");
  const std::string published = R"({"openapi": "3.0.3", "paths": {}, "components": {"examples": {"stats": {
      "value": [{"$ref": "server-statistics-actions.yaml"}]}}, "schemas": {"S": {"type": "object",
      "default": {"$ref": "x.yaml"}, "enum": [{"$ref": "y.yaml"}], "example": {"$ref": "z.yaml"},
      "examples": [{"$ref": "w.yaml"}], "properties": {"c": {"const": {"$ref": "v.yaml"}}}}}}})";
  Write("ghec.json", published);
  auto bundled = Bundle("ghec.json");
  ASSERT_TRUE(bundled) << bundled.error().message;
  EXPECT_FALSE(*bundled);

  // Brought together with a real reference, the literal "$ref"s stay exactly as written.
  Write("schemas/T.yaml", "type: string\n");
  std::string withRef = published;
  withRef.replace(withRef.find(R"("paths": {})"), 11,
                  R"("paths": {"/t": {"get": {"responses": {"200": {"description": "t", "content": {
                      "text/plain": {"schema": {"$ref": "schemas/T.yaml"}}}}}}}})");
  Write("ghec2.json", withRef);
  const auto sent = BundleAndCheck("ghec2.json", TreeFormat::Json);
  EXPECT_EQ(TextAt(sent->Root(), "/components/examples/stats/value/0/$ref"), "server-statistics-actions.yaml");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/S/default/$ref"), "x.yaml");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/S/properties/c/const/$ref"), "v.yaml");
}

// In an extension a reference is brought in when its target exists and left as written when not;
// a `$ref` where OpenAPI has none is no reference.
TEST_F(BundleTest, ExtensionsAndPlacesWithoutReferences) {
  Write("common.yaml", "name: shared\n");
  Write("api.yaml", R"(openapi: 3.0.0
info:
  x-logo: {$ref: common.yaml}
  x-gone: {$ref: missing.yaml}
  description: {$ref: common.yaml}
paths: {}
)");
  const auto sent = BundleAndCheck("api.yaml", TreeFormat::Yaml, /*selfContained=*/false);
  EXPECT_EQ(TextAt(sent->Root(), "/info/x-logo/name"), "shared");
  EXPECT_EQ(TextAt(sent->Root(), "/info/x-gone/$ref"), "missing.yaml");
  EXPECT_EQ(TextAt(sent->Root(), "/info/description/$ref"), "common.yaml");
}

// What was written arrives: numbers by their text where the output reads it as the same number,
// a path item's own fields beside its "$ref", a root's format.
TEST_F(BundleTest, ValuesArriveAsWritten) {
  Write("parts/big.yaml", R"(type: integer
maximum: 123456789012345678901234
minimum: 0x1F
multipleOf: 1e400
x-flag: on
x-word: 'yes'
)");
  Write("parts/item.yaml", "summary: theirs\ndescription: theirs\nget: {responses: {'200': {description: ok}}}\n");
  const std::string paths = R"("paths": {"/n": {"$ref": "parts/item.yaml", "summary": "mine",
      "get": {"responses": {"200": {"description": "n", "content": {"application/json": {
      "schema": {"$ref": "parts/big.yaml"}}}}}}}})";
  Write("api.json", R"({"openapi": "3.1.0", "x-n": 123456789012345678901234, "x-m": 1E400, )" + paths + "}");
  const auto sent = BundleAndCheck("api.json", TreeFormat::Json);
  EXPECT_NE(sent->text.find("\"x-n\": 123456789012345678901234,"), std::string::npos) << sent->text;
  EXPECT_NE(sent->text.find("\"x-m\": 1E400,"), std::string::npos);
  EXPECT_NE(sent->text.find("\"maximum\": 123456789012345678901234,"), std::string::npos);
  EXPECT_NE(sent->text.find("\"minimum\": 31,"), std::string::npos);
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/big/x-flag"), "on");
  const Node& item = *At(sent->Root(), "/paths")->Find("/n");
  EXPECT_EQ(TextAt(item, "/summary"), "mine");
  EXPECT_EQ(TextAt(item, "/description"), "theirs");
  EXPECT_EQ(TextAt(item, "/get/responses/200/description"), "n");

  Write("api.yaml", "openapi: 3.1.0\nx-n: 1e400\n" + std::string("paths:\n  /n:\n    $ref: parts/item.yaml\n"));
  const auto yaml = BundleAndCheck("api.yaml", TreeFormat::Yaml);
  EXPECT_NE(yaml->text.find("x-n: 1e400\n"), std::string::npos) << yaml->text;
}

// A Link's operationRef names an operation of a path item that is put in place later; a 3.1
// schema's `$id` moves the base its references resolve against.
TEST_F(BundleTest, OperationRefsAndSchemaIds) {
  Write("api.yaml", R"(openapi: 3.1.0
paths:
  /users:
    $ref: paths/users.yaml
components:
  links:
    Self:
      operationRef: 'paths/users.yaml#/get'
  schemas:
    Moved:
      $id: models/
      type: object
      properties:
        pet: {$ref: pet.yaml}
)");
  Write("paths/users.yaml", "get:\n  responses:\n    '200': {description: users}\n");
  Write("models/pet.yaml", "type: string\n");
  const auto sent = BundleAndCheck("api.yaml", TreeFormat::Yaml);
  EXPECT_EQ(TextAt(sent->Root(), "/components/links/Self/operationRef"), "#/paths/~1users/get");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/Moved/properties/pet/$ref"), "#/components/schemas/pet");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/pet/type"), "string");
}

TEST_F(BundleTest, FailuresNameTheFileAndSayWhy) {
  Write("inf.yaml", "type: number\nmaximum: .inf\n");
  Write("bad.yaml", "type: object\ndescription: caf\xC3\n");
  Write("broken.yaml", "type: object\nproperties:\n  a: [1, 2\n");
  const auto root = [&](const std::string& file, const std::string& ref) {
    Write(file, R"({"openapi": "3.0.0", "paths": {"/a": {"get": {"responses": {"200": {"description": "a",
        "content": {"application/json": {"schema": {"$ref": ")" + ref + R"("}}}}}}}}})");
  };
  root("api.json", "inf.yaml");
  Write("notmap.yaml", "openapi: 3.0.0\ncomponents: [1]\npaths:\n  /a:\n    get:\n      parameters:\n        - $ref: inf.yaml\n");
  struct Case {
    std::string root;
    std::string message;
  };
  root("utf8.json", "bad.yaml");
  root("syntax.json", "broken.yaml");
  const Case cases[] = {
      {"api.json", "the value '.inf' has no JSON form"},
      {"utf8.json", "is not valid UTF-8 (at byte 29)"},
      {"syntax.json", "line 4, column"},
      {"notmap.yaml", "its 'components' is not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto bundled = Bundle(c.root);
    ASSERT_FALSE(bundled);
    EXPECT_NE(bundled.error().message.find(c.message), std::string::npos) << bundled.error().message;
    EXPECT_EQ(bundled.error().message.find("json.exception"), std::string::npos);
  }
}

// No bound on how many files a split has; nesting counts what is sent, not the hops between files;
// pointers into one nested file, deepest first, place each target once.
TEST_F(BundleTest, ManyFilesLongChainsAndNestedPointers) {
  std::string root = "openapi: 3.0.0\npaths:\n  /chain:\n    get:\n      responses:\n        '200':\n"
                     "          description: c\n          content:\n            application/json:\n"
                     "              schema: {$ref: 's0.yaml'}\n";
  constexpr int kChain = 700;
  for (int i = 0; i < kChain; ++i) {
    Write("s" + std::to_string(i) + ".yaml",
          i + 1 < kChain ? "type: object\nproperties: {next: {$ref: 's" + std::to_string(i + 1) + ".yaml'}}\n"
                         : std::string("type: string\n"));
  }
  // A schema nested in a schema nested in a schema, named deepest first.
  Write("nested.json", R"({"a": {"type": "object", "properties": {"b": {"type": "object", "properties": {
      "c": {"type": "string", "maxLength": 3}}}}}})");
  root += "  /nested:\n    get:\n      responses:\n";
  int code = 200;
  for (const char* pointer : {"/a/properties/b/properties/c", "/a/properties/b", "/a"}) {
    root += "        '" + std::to_string(code++) +
            "':\n          description: n\n          content:\n            application/json:\n"
            "              schema: {$ref: 'nested.json#" + pointer + "'}\n";
  }
  Write("api.yaml", root);
  const auto sent = BundleAndCheck("api.yaml", TreeFormat::Yaml);
  EXPECT_EQ(At(sent->Root(), "/components/schemas")->Entries().size(), static_cast<std::size_t>(kChain) + 3);
  // Each nested schema is placed once: the outer ones point at the inner ones.
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/c/maxLength"), "3");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/b/properties/c/$ref"), "#/components/schemas/c");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/a/properties/b/$ref"), "#/components/schemas/b");
}

TEST_F(BundleTest, BoundsOnBytesAndDepth) {
  Write("a.yaml", "type: object\nproperties: {b: {type: object, properties: {c: {type: string}}}}\n");
  // A small part whose aliases would expand far beyond what it holds.
  std::string aliases = "type: string\nx-big: &big \"" + std::string(64 * 1024, 'x') + "\"\nx-all:\n";
  for (int i = 0; i < 1100; ++i) aliases += "  - *big\n";
  Write("bomb.yaml", aliases);
  const auto root = [&](const std::string& file, const std::string& ref) {
    Write(file, "openapi: 3.0.0\npaths:\n  /a:\n    get:\n      parameters:\n        - name: a\n          in: query\n"
                "          schema: {$ref: '" + ref + "'}\n");
  };
  root("api.yaml", "a.yaml");
  root("bomb-api.yaml", "bomb.yaml");
  struct Case {
    std::string root;
    BundleLimits limits;
    std::string message;
  };
  const Case cases[] = {
      {"api.yaml", {150, 400, std::size_t{64} << 20}, "beyond the size a bundle may reach"},
      {"api.yaml", {std::size_t{256} << 20, 5, std::size_t{64} << 20}, "deeper than 5 levels"},
      {"bomb-api.yaml", {}, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto bundled = Bundle(c.root, c.limits);
    ASSERT_FALSE(bundled);
    EXPECT_NE(bundled.error().message.find(c.message), std::string::npos) << bundled.error().message;
  }
}

TEST_F(BundleTest, NothingToBringInLeavesTheDefinitionAsItIs) {
  const std::string path = dir / "api.json";
  for (const char* text : {
           R"({"openapi": "3.0.0", "paths": {}})",
           R"({"openapi": "3.0.0", "paths": {"/a": {"$ref": "#/x-paths/a"}}, "x-paths": {"a": {}}})",
           R"({"openapi": "3.0.0", "paths": {"/a": {"$ref": "https://example.com/a.yaml#/A"}}})",
           R"({"asyncapi": "2.0.0", "channels": {"a": {"$ref": "a.yaml"}}})",
           "just some words",
       }) {
    SCOPED_TRACE(text);
    LocalFileSource source(dir.Path());
    auto bundled = BundleDefinition(text, DocumentName{path, path, path}, source);
    ASSERT_TRUE(bundled) << bundled.error().message;
    EXPECT_FALSE(*bundled);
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
    out << "openapi: 3.0.0\npaths:\n  /p:\n    parameters:\n      - {name: p, in: query, schema: {$ref: 'schemas/pet.yaml'}}\n";
  });
  auto prepared = plugin::definition::prepareLocalDefinition("./in/api.yaml");
  writer.join();
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->upload.path, "./in/api.yaml");
  ASSERT_TRUE(prepared->upload.bundled);
  const auto sent = Parse(*prepared->upload.bundled);
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/pet/type"), "object");
  ASSERT_EQ(prepared->documents.size(), 1u);
  EXPECT_TRUE(prepared->documents[0].ends_with("/schemas/pet.yaml"));
}

TEST(RefScan, CandidatesAreReferencesToOtherDocuments) {
  struct Case {
    std::string text;
    bool local;    // a local file's view: absolute URLs are the service's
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
  const auto spec = plugin::definition::bundleFetchedDefinition(root, server.Url("/api/spec"));
  ASSERT_TRUE(spec) << spec.error().message;
  const auto sent = Parse(*spec);
  ExpectSelfContained(sent->Root());
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/pet/properties/owner/$ref"), "#/components/schemas/owner");
  EXPECT_EQ(TextAt(sent->Root(), "/components/schemas/place/type"), "string");
  EXPECT_EQ(TextAt(sent->Root(), "/x-remote/$ref"), "https://specs.example.com/common.yaml");  // the service's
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
    const auto refused = plugin::definition::bundleFetchedDefinition(text, server.Url("/api/spec"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(c.reason), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find(server.Url("/api/spec")), std::string::npos);
  }
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace

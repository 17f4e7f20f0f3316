// The SDKs the generation service builds: derived from the definition, deterministic, and
// refused when the definition cannot become one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <zip.h>

#include "devservice/generators/generator.hpp"
#include "devservice/generators/zip_writer.hpp"
#include "devservice/sdk_service/document.hpp"
#include "devservice/sdk_service/validation.hpp"

namespace devservice {
namespace {

// Found relative to this source file, three levels up, so the tests do not depend on the working
// directory.
const std::filesystem::path kExamples = std::filesystem::path(__FILE__).parent_path() / "../../../examples";

// Reads a definition file whole and parses it. A parse error is thrown with its message, which
// gtest reports as a failure of the running test. A file that cannot be opened gives empty text to
// the parser.
Json load(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto document = ParseDefinition(text.str());
  if (!document) throw std::runtime_error(document.error().message);
  return *document;
}

// Parses inline definition text and throws on errors, in the same way as load.
Json parse(const char* text) {
  auto document = ParseDefinition(text);
  if (!document) throw std::runtime_error(document.error().message);
  return *document;
}

// Maps each generated path to its content for lookup by name. A repeated path keeps the last
// content.
std::map<std::string, std::string> byPath(const std::vector<GeneratedFile>& files) {
  std::map<std::string, std::string> result;
  for (const auto& file : files) result[file.path] = file.content;
  return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Examples, AreValidExceptTheBrokenOne) {
  for (const char* name : {"petstore.yaml", "bookshop.json"}) {
    const Findings findings = ValidateDefinition(load(kExamples / name));
    // The findings are dumped only when an example fails, to show why.
    EXPECT_TRUE(findings.Valid()) << name << ": " << FindingsToJson(findings).dump();
  }
  EXPECT_FALSE(ValidateDefinition(load(kExamples / "broken.yaml")).Valid());
}

TEST(AndroidSdk, HasOneModelPerSchemaAndOneInterfacePerTag) {
  const Json petstore = load(kExamples / "petstore.yaml");
  auto files = GenerateSdk(petstore, "petstore", "android");
  ASSERT_TRUE(files.has_value());
  const auto sdk = byPath(*files);
  const std::string models = "petstore/src/main/kotlin/petstore/models/";
  // Each schema needs a Kotlin file of the same name, and the count below shows the models folder
  // holds nothing else.
  for (const auto& [schema, body] : petstore["components"]["schemas"].items()) {
    EXPECT_TRUE(sdk.contains(models + schema + ".kt")) << schema;
  }
  EXPECT_EQ(std::count_if(sdk.begin(), sdk.end(), [&](const auto& f) { return f.first.starts_with(models); }),
            static_cast<long>(petstore["components"]["schemas"].size()));

  // allOf merges the referenced schema's fields; renamed fields keep their JSON name.
  const std::string& pet = sdk.at(models + "Pet.kt");
  // Required fields take no default, and optional ones are nullable with a null default. The
  // Kotlin name photoUrls is mapped back to photo_urls with SerialName.
  EXPECT_TRUE(contains(pet, "data class Pet(\n    val name: String,\n    val tag: String? = null,\n"
                            "    val status: PetStatus? = null,\n    val id: Long,\n"
                            "    @SerialName(\"photo_urls\") val photoUrls: List<String>? = null,\n)"))
      << pet;
  // Enum constants are upper case, and each keeps its JSON value through SerialName.
  EXPECT_TRUE(contains(sdk.at(models + "PetStatus.kt"), "@SerialName(\"available\") AVAILABLE,"));

  const std::string& pets = sdk.at("petstore/src/main/kotlin/petstore/apis/PetsApi.kt");
  // Optional query parameters default to null.
  EXPECT_TRUE(contains(pets, "fun listPets(limit: Int? = null, status: PetStatus? = null): List<Pet>\n")) << pets;
  EXPECT_TRUE(contains(pets, "fun createPet(body: NewPet): Pet\n"));
  // An operation with no response body gets no return type.
  EXPECT_TRUE(contains(pets, "fun deletePet(petId: String)\n"));
  EXPECT_TRUE(contains(sdk.at("petstore/src/main/kotlin/petstore/apis/StoreApi.kt"),
                       "fun getInventory(): Map<String, Int>\n"));

  const std::string& readme = sdk.at("petstore/README.md");
  // Each README row gives an operation's method, path, operation id, interface and summary.
  for (const char* row : {"| GET | `/pets` | `listPets` | `PetsApi` | List all pets |",
                          "| POST | `/store/orders` | `placeOrder` | `StoreApi` | Order a pet |"}) {
    EXPECT_TRUE(contains(readme, row)) << row;
  }
}

TEST(SwiftSdk, HasCodableModelsAndOneClient) {
  // The SDK name "book shop" stays the folder name, while package, module and client names become
  // BookShop.
  auto files = GenerateSdk(load(kExamples / "bookshop.json"), "book shop", "server_swift");
  ASSERT_TRUE(files.has_value());
  const auto sdk = byPath(*files);
  ASSERT_TRUE(sdk.contains("book shop/Package.swift"));
  EXPECT_TRUE(contains(sdk.at("book shop/Package.swift"), "name: \"BookShop\""));
  EXPECT_TRUE(contains(sdk.at("book shop/Sources/BookShop/Models/Book.swift"),
                       "public init(isbn: String, title: String, price: Double? = nil, author: Author? = nil)"));
  const std::string& client = sdk.at("book shop/Sources/BookShop/BookShopClient.swift");
  // The base URL is the definition's server, force-unwrapped as a literal.
  EXPECT_TRUE(contains(client, "URL(string: \"https://bookshop.example.com/api\")!"));
  // Swagger 2 body parameters, array query parameters, typed path parameters.
  EXPECT_TRUE(contains(client, "public func addBook(body: Book) async throws -> Book {"));
  // An array query parameter adds one query item per element, all under the same name.
  EXPECT_TRUE(contains(client, "if let tags = tags { for item in tags { request.query.append(URLQueryItem(name: "
                               "\"tags\", value: item)) } }"));
  // A path parameter is turned into text first and passed through pathSegment before it is joined
  // to the path.
  EXPECT_TRUE(contains(client, "let authorIdPath = String(describing: authorId)\n"
                               "        let request = APIRequest(method: \"GET\", path: \"/authors/\" + "
                               "APISupport.pathSegment(authorIdPath))"))
      << client;
  EXPECT_TRUE(sdk.contains("book shop/Sources/BookShop/APISupport.swift"));
}

TEST(SwiftSdk, EscapesKeywordsRenamesFieldsAndMakesSelfContainingModelsClasses) {
  // Gathers names Swift cannot use as they stand: the keyword in, the header X-Trace, a hyphenated
  // operation id, enum values with a space or a keyword, and a schema that refers to itself.
  const Json document = parse(R"(openapi: 3.0.0
info: {title: 'Odd "names"', version: '1'}
paths:
  /nodes/{in}:
    get:
      operationId: get-node
      parameters:
        - {name: in, in: path, required: true, schema: {$ref: '#/components/schemas/Kind'}}
        - {name: X-Trace, in: header, schema: {type: integer}}
        - {name: filter, in: query, schema: {type: object}}
      responses: {'200': {description: ok, content: {application/json: {schema: {$ref: '#/components/schemas/Node'}}}}}
components:
  schemas:
    Kind: {type: string, enum: [leaf, "inner node", default]}
    Node:
      type: object
      required: [default]
      properties:
        default: {type: string}
        next_node: {$ref: '#/components/schemas/Node'}
)");
  auto files = GenerateSdk(document, "tree", "ios_swift");
  ASSERT_TRUE(files.has_value());
  const auto sdk = byPath(*files);
  const std::string& node = sdk.at("tree/Sources/Tree/Models/Node.swift");
  // Node contains an optional Node, so it becomes a final class and not a struct.
  EXPECT_TRUE(contains(node, "public final class Node: Codable {")) << node;
  // default is a Swift keyword, so it is escaped in backticks; being required, it is not optional.
  EXPECT_TRUE(contains(node, "public var `default`: String\n"));
  EXPECT_TRUE(contains(node, "case nextNode = \"next_node\""));
  const std::string& kind = sdk.at("tree/Sources/Tree/Models/Kind.swift");
  EXPECT_TRUE(contains(kind, "case innerNode = \"inner node\"\n"));
  EXPECT_TRUE(contains(kind, "case `default` = \"default\"\n"));
  const std::string& client = sdk.at("tree/Sources/Tree/TreeClient.swift");
  EXPECT_TRUE(contains(client, "public func getNode(`in`: Kind, xTrace: Int64? = nil, filter: [String: JSONValue]? = nil)"))
      << client;
  // An enum path parameter is sent as its raw value.
  EXPECT_TRUE(contains(client, "let inPath = `in`.rawValue\n"));
  EXPECT_TRUE(contains(client, "if let xTrace = xTrace { request.headers[\"X-Trace\"] = String(describing: xTrace) }"));
  // An object query parameter is sent as JSON text, and building that text can throw, hence try.
  EXPECT_TRUE(contains(client, "if let filter = filter { try request.query.append(URLQueryItem(name: \"filter\", "
                               "value: APISupport.jsonText(filter))) }"));
  // The title's double quotes appear unescaped in the doc comment.
  EXPECT_TRUE(contains(client, "/// Client of the Odd \"names\" API 1."));
}

TEST(GenerateSdk, FailsForNamesThatCollideOrOutgrowTheArchive) {
  // pet-status and PetStatus become the same Kotlin type. Generation fails and names the pair,
  // rather than writing one file over the other.
  auto collision = GenerateSdk(parse("openapi: 3.0.0\ninfo: {title: T, version: '1'}\npaths: {}\n"
                                     "components: {schemas: {pet-status: {type: string}, PetStatus: {type: integer}}}\n"),
                               "s", "android");
  ASSERT_FALSE(collision.has_value());
  EXPECT_EQ(collision.error(), std::vector<std::string>{
                                   "The schemas 'pet-status' and 'PetStatus' both become the Kotlin type PetStatus"});

  // A schema name of 120 characters makes a path the archive refuses, and generation fails
  // instead.
  const std::string longName(120, 'A');
  auto tooLong = GenerateSdk(parse(("openapi: 3.0.0\ninfo: {title: T, version: '1'}\npaths: {}\n"
                                    "components: {schemas: {" + longName + ": {type: string}}}\n").c_str()),
                             "s", "android");
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_TRUE(contains(tooLong.error().front(), "is too long for the archive")) << tooLong.error().front();
}

TEST(SdkNameProblem, AcceptsFolderNamesOnly) {
  // Spaces, & and inner dots are all allowed in folder names.
  for (const char* good : {"petstore", "My SDK", "a&b", "v1.2"}) EXPECT_FALSE(SdkNameProblem(good)) << good;
  // Refused: empty names, dot names, hidden names, separators of either kind, a drive-style colon,
  // and a tab.
  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "a\\b", "c:d", "tab\there"}) {
    EXPECT_TRUE(SdkNameProblem(bad)) << bad;
  }
  // A name of 65 characters is refused.
  EXPECT_TRUE(SdkNameProblem(std::string(65, 'x')));
}

TEST(BuildZip, IsDeterministicWithFoldersModesAndFixedTimes) {
  const std::vector<GeneratedFile> files = {{"sdk/README.md", "# sdk\n"}, {"sdk/src/a/A.kt", "class A\n"},
                                            {"sdk/src/a/B.kt", "class B\n"}};
  auto first = BuildZip(files);
  auto second = BuildZip(files);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Two builds of the same files give identical bytes, so no changing value such as the current
  // time enters the archive.
  EXPECT_EQ(*first, *second);

  zip_error_t error;
  zip_error_init(&error);
  // Reads the archive from memory. The 0 tells libzip not to free the buffer, which stays owned by
  // first.
  zip_source_t* source = zip_source_buffer_create(first->data(), first->size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> names;
  time_t stamp = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    names.emplace_back(zip_get_name(archive, index, 0));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX);
    // The high 16 bits of the external attributes hold a Unix mode: 040755 for folders and 0100644
    // for files.
    EXPECT_EQ(attributes >> 16, names.back().ends_with("/") ? 040755u : 0100644u) << names.back();
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    // Every entry must carry the same modification time as the first one.
    if (i == 0) stamp = stat.mtime;
    EXPECT_EQ(stat.mtime, stamp);
  }
  // Folders get entries of their own, each listed once and before its contents.
  EXPECT_EQ(names, (std::vector<std::string>{"sdk/", "sdk/README.md", "sdk/src/", "sdk/src/a/", "sdk/src/a/A.kt",
                                             "sdk/src/a/B.kt"}));
  zip_file_t* entry = zip_fopen(archive, "sdk/src/a/B.kt", 0);
  ASSERT_NE(entry, nullptr);
  char content[32] = {};
  // "class B\n" is 8 bytes. The zero-filled buffer keeps the content terminated for STREQ.
  EXPECT_EQ(zip_fread(entry, content, sizeof content), 8);
  EXPECT_STREQ(content, "class B\n");
  zip_fclose(entry);
  // Closes the read-only archive without writing anything back.
  zip_discard(archive);
  zip_error_fini(&error);
}

}  // namespace
}  // namespace devservice

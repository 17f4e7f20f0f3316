// Classifying definition locations and the default SDK name.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "plugin/commands/location.hpp"

namespace {

using namespace plugin::commands;

TEST(Location, LocalHostIsAPlainSubstringSearch) {
  for (const char* local : {"http://localhost:8080/swagger.json", "http://127.0.0.1/x", "http://[::1]:3000/doc",
                            "http://mylocalhost:8080/x", "0.0.0.0:80/a.json", "10.0.0.0/8 or 127.0.0.0/8"}) {
    EXPECT_TRUE(isLocalHost(local)) << local;
  }
  for (const char* remote : {"https://example.com/x.json", "127.0.0.2", "local-host", "::2", "myapp"}) {
    EXPECT_FALSE(isLocalHost(remote)) << remote;
  }
}

// Each row pairs a location with the result isURL must give. Bare names with a dot and a suffix,
// such as "petstore.json", count as URLs. Paths starting with "./", absolute paths and names
// without a dot do not.
TEST(Location, URLTest) {
  struct Case {
    std::string location;
    bool url;
  };
  const Case cases[] = {
      // Examples the commands rely on.
      {"petstore.json", true},
      {"specs/petstore.json", true},
      {"localhost:8080/swagger.json", true},
      {"my.app", true},
      {"http://localhost:8080/docs/swagger.json", true},
      {"https://api.example.com/v1/openapi.yaml?x=1#top", true},
      {"http://127.0.0.1/x", true},
      {"http://[::1]:3000/doc", true},
      {"http://[2001:db8::7]/doc", true},
      {"ftp://user:pw@files.example.com:21/spec.yaml", true},
      {"HTTPS://EXAMPLE.COM/A", true},
      {"https://bücher.example/openapi.json", true},
      {"example.com.", true},
      {"./petstore.json", false},
      {"/specs/petstore.json", false},
      {"C:\\specs\\petstore.json", false},
      {"myapp", false},
      {"my-app", false},
      // Step 1: sizes and a leading dot.
      {"", false},
      {"a.b", false},
      {"a.bc", true},
      {".hidden.json", false},
      {"http://x.io/" + std::string(2083 - 12 - 1, 'a'), true},
      {"http://x.io/" + std::string(2083 - 12, 'a'), false},
      // Steps 2 and 3: unparseable text and hosts beginning with ".".
      {"http://example.com/a%zz", false},
      {"http://exa mple.com/", false},
      {"http://example.com/\x01", false},
      {"http://.example.com/x", false},
      {"://example.com", false},
      {"http://example.com:port/x", false},
      // The pattern itself.
      {"http://example.com/a b", false},
      {"gopher://example.com/x", false},
      {"http://256.1.1.1.255/x", false},
      {"http://1.2.3.255/x", false},
      {"http://1.2.3.254/x", true},
      {"http://224.1.1.1/x", false},
      {"http://[::1/x", false},
      {"http://[12345::1]/x", false},
      {"http://example.com:123456/x", false},
      {"http://exa_mple.com/x", false},
      {"http://a..b/x", false},
  };
  // EXPECT_EQ does not stop the loop, so every row is checked even after a failure, and each
  // mismatch names its location.
  for (const auto& c : cases) {
    EXPECT_EQ(isURL(c.location), c.url) << c.location;
  }
}

// Each input is built so a backtracking pattern would retry many splits: a long run of letters,
// then a character the pattern rejects. At 2008, 2071 and 2004 characters, all stay under the 2083
// limit, so they reach the pattern rather than being cut at the size step.
TEST(Location, URLTestIsLinearOnHostileInput) {
  // A backtracking matcher takes ages or crashes on these.
  EXPECT_FALSE(isURL("http://" + std::string(2000, 'a') + "!"));
  EXPECT_FALSE(isURL(std::string(2070, '-') + "\n"));
  // A 2000-letter label followed by ".com" still passes, so the speed does not come from refusing
  // long labels.
  EXPECT_TRUE(isURL(std::string(2000, 'a') + ".com"));
}

// Only absolute paths count: a "/" path of non-empty segments, or a single drive letter followed
// by backslashes. The last two rows bracket the Windows limit: 32767 letters after "C:\" pass, and
// 32768 fail.
TEST(Location, FilePathTest) {
  struct Case {
    std::string location;
    bool path;
  };
  const Case cases[] = {
      {"/specs/petstore.json", true},
      {"/specs/petstore.json/", true},
      {"/spécs/pet_store-v1.json", true},
      {"/specs/pet-store_v1.json", false},  // an "_" group may not follow a "-" group
      {"/specs//petstore.json", false},
      {"/specs/pet store.json", false},
      {"/", false},
      {"specs/petstore.json", false},
      {"./petstore.json", false},
      {"C:\\specs\\petstore.json", true},
      {"c:\\", true},
      {"C:\\specs\\", true},
      {"C:\\sp*cs\\petstore.json", false},
      {"C:/specs/petstore.json", false},
      {"CC:\\specs", false},
      {"C:\\" + std::string(32767, 'a'), true},
      {"C:\\" + std::string(32768, 'a'), false},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are printed, so the rows over 32 thousand characters long do
    // not flood the log.
    EXPECT_EQ(isFilePath(c.location), c.path) << c.location.substr(0, 40);
  }
}

// Turns a kind into text so that EXPECT_STREQ prints readable names on a mismatch. The "?" after
// the switch covers any value outside the four enumerators and gives every path a return.
const char* kindName(LocationKind kind) {
  switch (kind) {
    case LocationKind::URL: return "URL";
    case LocationKind::LocalURL: return "LocalURL";
    case LocationKind::LocalFile: return "LocalFile";
    case LocationKind::AppName: return "AppName";
  }
  return "?";
}

// One expected reading of a location, shared by the generate and validate tables below.
struct KindCase {
  std::string location;
  LocationKind kind;
};

TEST(Location, HowGenerateReadsALocation) {
  using enum LocationKind;
  const KindCase cases[] = {
      {"https://specs.example.com/petstore.json", URL},
      {"specs/petstore.json", URL},  // passes the URL test
      {"petstore.yml", URL},         // cleaning adds "./" for .json and .yaml only
      {"my.app", URL},
      {"http://exa mple.com/x", URL},   // no URL, but "http://"
      {"https://exa mple.com/x", URL},  // no URL, but "https://"
      {"http://localhost:8080/swagger.yaml", LocalURL},
      {"http://[::1]:3000/doc", LocalURL},
      {"mylocalhost", LocalURL},  // a plain text search
      {"petstore.json", LocalFile},  // cleaned to ./petstore.json
      {"./petstore.json", LocalFile},
      {"../specs/petstore.json", LocalFile},
      {"/specs/petstore.json", LocalFile},
      {"C:\\specs\\petstore.json", LocalFile},
      {"myapp", AppName},
      {"/specs/pet-store_v1.json", AppName},  // neither a URL nor an absolute path, no "./"
      {"", AppName},
  };
  for (const auto& c : cases) {
    const auto read = locationForGenerate(c.location);
    EXPECT_STREQ(kindName(read.kind), kindName(c.kind)) << c.location;
    // Besides its kind, each reading must carry the cleaned location. Callers therefore receive
    // "./petstore.json" for "petstore.json", and the input unchanged wherever cleaning leaves it
    // alone.
    EXPECT_EQ(read.location, cleanLocation(c.location)) << c.location;
  }
}

// Validation reads the raw text without cleaning, so "petstore.json" stays a URL here, while
// generate calls it a file. A ".json", ".yml" or ".yaml" ending makes a path a file even when
// isFilePath rejects it.
TEST(Location, HowValidateReadsALocation) {
  using enum LocationKind;
  const KindCase cases[] = {
      {"https://specs.example.com/petstore.json", URL},
      {"petstore.json", URL},  // never cleaned: a bare name passes the URL test
      {"specs/petstore.json", URL},
      {"my.app", URL},
      {"http://exa mple.com/x", URL},
      {"http://localhost:3000/openapi.json", LocalURL},
      {"127.0.0.1", LocalURL},
      {"./petstore.yaml", LocalFile},
      {"/specs/petstore.json", LocalFile},
      {"C:\\specs\\petstore.json", LocalFile},
      {"/specs/pet-store_v1.json", LocalFile},  // by its ".json"
      {"/specs/pet-store_v1.yml", LocalFile},
      {"/specs/pet-store_v1.yaml", LocalFile},
      {"https://exa mple.com/x", AppName},  // "https://" alone makes no URL here
      {"myapp", AppName},
      {"", AppName},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(kindName(classifyForValidate(c.location)), kindName(c.kind)) << c.location;
  }
}

// Bare ".json" and ".yaml" names gain "./", and one that already starts with "./" is kept as it
// is. ".yml" and extensionless names pass through unchanged. The drive path row shows that a
// backslash path gets the prefix too.
TEST(Location, CleanLocation) {
  const std::pair<const char*, const char*> cases[] = {
      {"petstore.json", "./petstore.json"}, {"petstore.yaml", "./petstore.yaml"},
      {"./petstore.json", "./petstore.json"}, {"specs/petstore.yml", "specs/petstore.yml"},
      {"petstore.yml", "petstore.yml"},     {"myapp", "myapp"},
      {"C:\\x.json", "./C:\\x.json"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanLocation(in), out) << in;
}

// The name is the last part after "/", or after "\" when there is no "/", cut at the first spec
// extension. So "a/b\c.yml" yields "b\c" and "petstore.yaml.json" yields "petstore". A location
// with no extension, such as "myapp" or the /api/spec URL, is returned whole, and ".json" alone
// gives an empty name.
TEST(Location, DefaultSdkName) {
  const std::pair<const char*, const char*> cases[] = {
      {"./specs/petstore.yaml", "petstore"},
      {"C:\\specs\\petstore.json", "petstore"},
      {"http://localhost:8080/docs/swagger.json", "swagger"},
      {"myapp", "myapp"},
      {"http://localhost:8080/api/spec", "http://localhost:8080/api/spec"},
      {"petstore.yaml.json", "petstore"},
      {"spec.json.backup", "spec"},
      {"a\\b/c.yml", "c"},
      {"a/b\\c.yml", "b\\c"},
      {".json", ""},
  };
  for (const auto& [in, out] : cases) {
    const auto name = convertLocationToName(in);
    ASSERT_TRUE(name) << in;
    EXPECT_EQ(*name, out) << in;
  }
  // In each of these, the extension sits only in an earlier part, so no name can be taken. The
  // error must quote the location.
  for (const char* nameless : {"specs.yaml/petstore", "a.json\\b", "x.yml/y/"}) {
    const auto name = convertLocationToName(nameless);
    ASSERT_FALSE(name) << nameless;
    EXPECT_NE(name.error().message.find(nameless), std::string::npos) << name.error().message;
  }
}

}  // namespace

// Fetching a definition from this machine and telling JSON from YAML.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/http/http.hpp"
#include "plugin/commands/local_spec.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace {

using plugin::commands::getSpecFromLocalhost;
using plugin::commands::isJSON;
using plugin::commands::isYaml;
using testsupport::Answer;
using testsupport::LoopbackServer;

// The two content types getSpecFromLocalhost reports: JSON without a charset, and YAML with one.
constexpr const char* kJson = "application/json";
constexpr const char* kYaml = "text/x-yaml; charset=utf-8";

// The cases show the order of decisions: a URL ending in .json or a body that parses as JSON gives
// JSON; a URL ending in .yaml or .yml gives YAML even for a body that parses as neither; otherwise
// a body that parses as YAML gives YAML; text that passes none of these is an error.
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
  // Requests to this machine carry no Authorization header.
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST(LocalSpec, NoResponseNamesTheUrlAndTheFailure) {
  std::string url;
  {
    LoopbackServer closed;  // a port that was free a moment ago
    url = closed.Url("/spec.json");
  }
  // The server's scope has ended, so nothing listens on its port and the fetch fails; the message
  // is the prefix followed by the failure's own text.
  const auto spec = getSpecFromLocalhost(url);
  ASSERT_FALSE(spec);
  const std::string prefix = "Unable to retrieve the Swagger definition from URL '" + url + "':\n";
  EXPECT_EQ(spec.error().message.substr(0, prefix.size()), prefix);
  EXPECT_GT(spec.error().message.size(), prefix.size());

  // A port beyond 65535 cannot be used, so this URL fails; only the failure itself is checked.
  const auto malformed = getSpecFromLocalhost("http://localhost:99999/x.json");
  EXPECT_FALSE(malformed);
}

// Two limits are in play: the thisMachineLimit argument bounds a loopback host, even below the
// default as the 1000-byte case shows, while any other host keeps the default limit of 32 MiB
// however large the argument is, which is why the remote case fails against it.
TEST(LocalSpec, OnlyALoopbackHostMayExceedTheAnswersLimitAndThenOnlyUpToItsOwn) {
  LoopbackServer server;
  LoopbackServer proxy;  // plays every remote host
  const std::uint64_t beyondAnswers = kit::http::kDefaultBodyLimit + 1;
  // 1001 bytes, one more than the 1000-byte limit of the first case below.
  server.On("GET", "/small.json", Answer::Text(200, std::string(1001, ' ')));
  server.On("GET", "/large.json", Answer::Generated(beyondAnswers, "application/json"));
  const std::string remote = "http://192.0.2.2/localhost/spec.json";  // "localhost", but not the host
  proxy.On("GET", remote, Answer::Generated(beyondAnswers, "application/json"));
  // HTTP_PROXY names the proxy server and the other three variables are cleared for the test, so
  // the outcome does not depend on the environment the tests run in.
  testsupport::ScopedEnv httpProxy("HTTP_PROXY", proxy.Url());
  testsupport::ScopedEnv lower("http_proxy", std::nullopt);
  testsupport::ScopedEnv noProxy("NO_PROXY", std::nullopt);
  testsupport::ScopedEnv noProxyLower("no_proxy", std::nullopt);
  const std::string localhost = "http://localhost:" + std::to_string(server.Port());
  const struct {
    std::string url;
    std::size_t thisMachineLimit;
    std::string error;  // "" when the definition is had whole
  } cases[] = {
      {server.Url("/small.json"), 1000, "response body exceeds the limit of 1000 bytes"},
      {localhost + "/large.json", plugin::commands::kThisMachineDefinitionLimit, ""},
      {remote, plugin::commands::kThisMachineDefinitionLimit, "response body exceeds the limit of 32 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto spec = getSpecFromLocalhost(c.url, c.thisMachineLimit);
    if (c.error.empty()) {
      ASSERT_TRUE(spec) << spec.error().message;
      EXPECT_EQ(spec->definition.size(), beyondAnswers);
      continue;
    }
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message, "Unable to retrieve the Swagger definition from URL '" + c.url + "':\n" + c.error);
  }
  // Only the remote URL went through the proxy; the loopback fetches, by address and by the name
  // localhost, did not.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// isJSON accepts any single JSON value, scalars and surrounding whitespace included, but not an
// empty text, a second value, single quotes or a trailing comma. isYaml accepts an empty text, a
// bare word and JSON, and rejects unclosed brackets or quotes and a line indented against its map.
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

// isJSON confirms plain definitions by a quick pass and leaves every other text to nlohmann's
// parser: the verdicts stay that parser's, its odd corners included.
TEST(LocalSpec, JsonVerdictsOfTheFullParser) {
  struct Case {
    const char* name;
    std::string text;
    bool json;
  };
  // Notable verdicts: a raw tab inside a string fails while DEL passes, a leading byte order mark
  // is skipped, and a NUL byte ends the text outside strings but fails inside one. A vertical tab
  // does not count as whitespace.
  const Case cases[] = {
      {"definition", "{\"openapi\": \"3.0.0\", \"paths\": {\"/a\": {\"get\": {\"tags\": [], \"x\": [1.5e-3, -0, true, null]}}}}", true},
      {"letters beyond ASCII", "[\"caf\xc3\xa9\", \"\xe2\x82\xac\", \"\xf0\x9f\x98\x80\", \"\xf4\x8f\xbf\xbf\"]", true},
      {"escapes", R"(["\" \\ \/ \b \f \n \r \t \u00e9 \u0000 \uFFFF"])", true},
      {"surrogate pair escape", R"("\ud83d\ude00")", true},
      {"lone high surrogate escape", R"("\ud83d")", false},
      {"lone low surrogate escape", R"("\ude00 x")", false},
      {"DEL in a string", "\"a\x7f\"", true},
      {"tab in a string", "\"a\tb\"", false},
      {"overlong UTF-8", "\"\xc0\xaf\"", false},
      {"UTF-8 surrogate", "\"\xed\xa0\x80\"", false},
      {"overlong three bytes", "\"\xe0\x9f\xbf\"", false},
      {"overlong four bytes", "\"\xf0\x8f\xbf\xbf\"", false},
      {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", false},
      {"truncated UTF-8", "\"\xe2\x82\"", false},
      {"byte order mark", "\xef\xbb\xbf{}", true},
      {"a NUL byte ends the text", std::string("{} \0 garbage", 12), true},
      {"NUL inside a string", std::string("\"a\0b\"", 5), false},
      {"number too large for a double", "[1e999]", false},
      {"number too small for a double", "[1e-999]", true},
      {"300 digits", std::string(300, '9'), true},
      {"400 digits", std::string(400, '9'), false},
      {"leading zero", "01", false},
      {"point without digits", "[1.]", false},
      {"exponent without digits", "[1e+]", false},
      {"vertical tab around", "{}\v", false},
      {"missing colon", "{\"a\" 1}", false},
      {"key not a string", "{1: 2}", false},
      {"trailing comma in an object", "{\"a\": 1,}", false},
      {"mismatched brackets", "[1}", false},
      // Nesting is counted, not recursed: no depth exhausts the stack.
      {"100000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), true},
      {"100000 unclosed arrays", std::string(100000, '['), false},
  };
  // About the digit cases above: 300 nines make about 1e300, within a double's range up to about
  // 1.8e308. 400 nines make about 1e400 and overflow like 1e999, while an underflow such as 1e-999
  // is accepted.
  for (const auto& c : cases) EXPECT_EQ(isJSON(c.text), c.json) << c.name;

  // Every one-byte change and every cut of a small document gets the full parser's verdict.
  const std::string sample =
      R"({"a": [0, -1.5e+10, 2E-3, true, false, null, "x\"\\\u00e9\ud83d\ude00", "caf)" "\xc3\xa9" R"("],)"
      R"( "b": {"c": {}, "d": [[]], "e": 123456789012345678901234567890}})";
  // The sample must itself be valid JSON, or the changes below would start from a rejected text.
  ASSERT_TRUE(nlohmann::json::accept(sample));
  // Structural characters, number and escape letters, control bytes, and UTF-8 lead and
  // continuation bytes, so the changes reach strings, numbers, escapes and multi-byte characters
  // alike.
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '1', '-', '+', 'e', '.', ' ', '\n',
                               'u', 'd', 'x', '\0', '\x01', '\x7f', '\x80', '\xbf', '\xc3', '\xed', '\xf4', '\xff'};
  int checked = 0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (const char r : replacements) {
      std::string changed = sample;
      changed[i] = r;
      // ASSERT rather than EXPECT: the first disagreement stops the test instead of reporting
      // thousands.
      ASSERT_EQ(isJSON(changed), nlohmann::json::accept(changed)) << "byte " << i << " set to " << int(r);
      ++checked;
    }
    // With i starting at 0, this also checks the empty text; the whole sample is covered by the
    // accept check above.
    const std::string cut = sample.substr(0, i);
    ASSERT_EQ(isJSON(cut), nlohmann::json::accept(cut)) << "cut at " << i;
  }
  // With 28 replacements per byte, any sample of at least 36 bytes passes; this catches a sample
  // or loop that has shrunk to almost nothing.
  EXPECT_GT(checked, 1000);
}

// The verdicts of a load of the text into one generic value, which isYaml must keep while it no
// longer builds the value.
TEST(LocalSpec, YamlVerdictsOfALoad) {
  // Builds depth copies of open followed by depth copies of close; for example, nested(2, "{a: ",
  // "}") is "{a: {a: }}".
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  std::string blockMaps;
  // Line i is indented i spaces, so each k: is a map nested under the one before it, 400 levels
  // deep.
  for (int i = 0; i < 400; ++i) blockMaps += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  struct Case {
    const char* name;
    std::string text;
    bool yaml;
  };
  // Notable verdicts: duplicate keys and undeclared tag handles pass, while an undefined or
  // later-defined alias fails. A YAML 1.2 directive passes, but a 2.0 one or a repeated one fails.
  // An unknown directive is allowed, and a NUL byte fails.
  const Case cases[] = {
      {"definition", "openapi: 3.0.0\ninfo:\n  title: x\npaths:\n  /a:\n    get: {}\n", true},
      {"blank lines and a comment", "  \n\n# nothing\n", true},
      {"html error page", "<html><body>x</body></html>\n", true},
      {"two lines of html", "<html>\n<body>a: b</body>\n", false},
      {"JSON with a tab", "{\n\t\"a\":\t[1, null]\n}\n", true},
      // Only the first document counts, and the parser looks one token past its end.
      {"second document broken", "a: 1\n---\nb: [\n", true},
      {"second document badly indented", "a: 1\n---\nkey: value\n bad: indent\n  - x", true},
      {"broken token after the end marker", "a: 1\n...\n\"open", false},
      {"tab as indentation", "a:\n\tb: 1\n", false},
      {"tab inside a value", "a: \tb\n", true},
      {"tab after a dash", "-\ta\n", true},
      {"unclosed brace", "{a: 1", false},
      {"unclosed single quote", "'open", false},
      {"unknown escape", "a: \"\\q\"\n", false},
      {"map then sequence", "a: 1\n- b\n", false},
      {"duplicate keys", "a: 1\na: 2\n", true},
      {"anchor and alias", "a: &x 1\nb: *x\nc:\n  <<: *x\n", true},
      {"undefined alias", "a: *x\n", false},
      {"alias before its anchor", "b: *x\na: &x 1\n", false},
      {"two anchors on one node", "&a &b x\n", false},
      {"undeclared tag handle", "a: !e!x 1\n", true},
      {"invalid UTF-8", "a: \xff\xfe b\x80\n", true},
      {"control characters", "a: b\x01\x7f\n", true},
      {"NUL byte", std::string("a: b\0c\n", 7), false},
      {"line breaks of a lone CR", "a: 1\rb: 2\r", false},
      {"YAML 1.2 directive", "%YAML 1.2\n---\na: 1\n", true},
      {"YAML 2.0 directive", "%YAML 2.0\n---\na: 1\n", false},
      {"repeated YAML directive", "%YAML 1.2\n%YAML 1.2\n---\na: 1\n", false},
      {"unknown directive", "%FOO bar\n---\na: 1\n", true},
      {"document end marker alone", "...\n", true},
      {"empty flow entry", "[,]\n", true},
      // The parser gives up at about 500 levels, long before the stack would run out.
      {"400 nested flow sequences", nested(400, "[", "]"), true},
      {"400 nested block maps", blockMaps, true},
      {"600 nested flow sequences", nested(600, "[", "]"), false},
      {"600 nested flow maps", nested(600, "{a: ", "}"), false},
      {"100000 open brackets", std::string(100000, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isYaml(c.text), c.yaml) << c.name;

  // The text ends where the view ends, not at a NUL byte.
  const std::string buffer = "a: 1\n\"open";
  // The view stops at four bytes of a buffer that goes on with an unclosed quote, so reading past
  // the view would turn this verdict into the false one below.
  EXPECT_TRUE(isYaml(std::string_view(buffer).substr(0, 4)));
  EXPECT_FALSE(isYaml(std::string_view(buffer)));
}

}  // namespace

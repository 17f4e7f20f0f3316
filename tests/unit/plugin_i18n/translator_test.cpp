#include <gtest/gtest.h>

#include <string>

#include "plugin/i18n/i18n.hpp"
#include "plugin/i18n/locale.hpp"
#include "plugin/i18n/translator.hpp"
#include "plugin/resources/resources.hpp"
#include "support/text_template.hpp"

#include <nlohmann/json.hpp>

namespace plugin::i18n {
namespace {

using support::Value;
using support::Values;

TEST(Translate, EdgeCasesWithTheEnglishCatalogue) {
  ASSERT_TRUE(UseLocale("en_US"));
  struct Case {
    std::string id;
    bool withValues;
    Values values;
    std::string expected;
  };
  const Case cases[] = {
      // Unknown ids come back unchanged, placeholders and all.
      {"An unexpected error occurred.\nError: {{.Error}}", true, {{"Error", Value("boom")}},
       "An unexpected error occurred.\nError: {{.Error}}"},
      {"STOPPED", false, {}, "STOPPED"},
      {"Getting apps from {{.Space}}", true, {{"Space", Value("dev")}}, "Getting apps from dev"},
      // Missing key or no map at all: "<no value>".
      {"Not logged in. Use '{{.Command}}' to log in.", true, {{"command", Value("x")}},
       "Not logged in. Use '<no value>' to log in."},
      {"Not logged in. Use '{{.Command}}' to log in.", false, {},
       "Not logged in. Use '<no value>' to log in."},
      // An empty rendering gives the identifier back.
      {"{{.MESSAGE}}", true, {{"MESSAGE", Value("")}}, "{{.MESSAGE}}"},
      {"{{.MESSAGE}}", true, {{"MESSAGE", Value("hi")}}, "hi"},
      // Values are inserted literally: one pass only.
      {"There was an issue opening {{.FILE}}", true, {{"FILE", Value("{{.FILE}}%s.yaml")}},
       "There was an issue opening {{.FILE}}%s.yaml"},
      // Other kinds in their default text forms.
      {"Unsupported status code {{.Code}} for request '{{.Url}}'.", true,
       {{"Code", Value(404)}, {"Url", Value("http://x")}}, "Unsupported status code 404 for request 'http://x'."},
  };
  for (const Case& c : cases) {
    const std::string got = c.withValues ? T(c.id, c.values) : T(c.id);
    EXPECT_EQ(got, c.expected) << c.id;
  }
}

TEST(Translate, RenderFailureGivesItsDescriptionAndEmptyTranslationTheId) {
  Catalogue catalogue{{"broken", "{{.A"}, {"nested", "{{.A.B}}"}, {"empty", ""}, {"plain", "texto"}};
  const Translator t(std::move(catalogue));
  // The description is the renderer's; it is what comes back, not the message.
  const auto expected = support::RenderTemplate("{{.A", Value(Values{}));
  ASSERT_FALSE(expected);
  EXPECT_EQ(t("broken", Values{}), expected.error().message);
  const auto nested = support::RenderTemplate("{{.A.B}}", Value(Values{{"A", Value(3)}}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(t("nested", Values{{"A", Value(3)}}), nested.error().message);
  EXPECT_EQ(t("empty"), "empty");
  EXPECT_EQ(t("plain", Values{{"x", Value(1)}}), "texto");
  EXPECT_EQ(Translator()("anything {{.X}}"), "anything {{.X}}");
}

TEST(Translate, UseLocaleSwitchesCatalogues) {
  ASSERT_TRUE(UseLocale("pt_BR"));
  EXPECT_EQ(T("USAGE:"), "USO:");
  EXPECT_EQ(T("NAME:"), "NOME:");
  EXPECT_EQ(T("ALIAS:"), "APELIDO:");
  EXPECT_EQ(T("STATE"), "STATE");
  const auto missing = UseLocale("pt_PT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Asset plugin/i18n/resources/pt_PT.all.json not found");
  EXPECT_EQ(T("USAGE:"), "USO:");  // a failed switch keeps the catalogue
  ASSERT_TRUE(UseLocale("en_US"));
  EXPECT_EQ(T("USAGE:"), "USAGE:");
}

TEST(ParseCatalogue, RejectsWhatIsNotACatalogue) {
  const char* const bad[] = {
      "",                                                      // empty
      "{\"id\": \"a\", \"translation\": \"b\"}",               // not an array
      "[1]",                                                   // entry not an object
      "[{\"translation\": \"b\"}]",                            // no id
      "[{\"id\": 1, \"translation\": \"b\"}]",                 // id not a string
      "[{\"id\": \"a\"}]",                                     // no translation
      "[{\"id\": \"a\", \"translation\": {\"one\": \"b\"}}]",  // plural forms are not used
      "[{\"id\": \"a\", \"translation\": \"b\", \"n\": 1}]",   // members are strings only
      "[{\"id\": \"a\", \"translation\": \"b\"}",              // unterminated array
      "[{\"id\": \"a\", \"translation\": \"b\"},]",            // trailing comma
      "[{\"id\": \"a\" \"translation\": \"b\"}]",              // missing comma
      "[{\"id\": \"a\", \"translation\": \"b\tc\"}]",          // raw control character
      "[{\"id\": \"a\", \"translation\": \"\\x\"}]",           // invalid escape
      "[{\"id\": \"a\", \"translation\": \"\\u12\"}]",         // short \u escape
      "[] []",                                                 // text after the array
  };
  for (const char* doc : bad) {
    const auto result = ParseCatalogue(doc, "x.all.json");
    ASSERT_FALSE(result) << doc;
    EXPECT_EQ(result.error().message.rfind("Invalid message catalogue x.all.json: ", 0), 0u)
        << result.error().message;
  }
  const auto ok = ParseCatalogue(
      " [ {\"note\": \"x\", \"id\": \"a\\/\\u00e9\\ud83d\\ude00\\\"\", \"translation\": \"b\\n\\t\\\\\"},"
      "{\"id\": \"lone\", \"translation\": \"\\ud800!\"}, {\"id\": \"lone\", \"translation\": \"last\"} ]\n",
      "x");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, (Catalogue{{"a/\xC3\xA9\xF0\x9F\x98\x80\"", "b\n\t\\"}, {"lone", "last"}}));
  EXPECT_EQ(ParseCatalogue("[]", "x")->size(), 0u);
  EXPECT_EQ(ParseCatalogue("[{\"id\":\"s\",\"translation\":\"\\ud800!\"}]", "x")->at("s"), "\xEF\xBF\xBD!");
}

// A lone half of a surrogate pair becomes U+FFFD and whatever escape follows it still counts.
TEST(ParseCatalogue, LoneSurrogateKeepsTheEscapeAfterIt) {
  const struct {
    const char* escaped;
    const char* text;
  } cases[] = {
      {"\\ud800\\u0041", "\xEF\xBF\xBD" "A"},
      {"\\ud800\\ud83d\\ude00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\\ud800\\ud800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\ud800\\n", "\xEF\xBF\xBD\n"},
      {"\\udc00\\u0041", "\xEF\xBF\xBD" "A"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCatalogue(std::string("[{\"id\":\"s\",\"translation\":\"") + c.escaped + "\"}]", "x");
    ASSERT_TRUE(parsed) << c.escaped << ": " << parsed.error().message;
    EXPECT_EQ(parsed->at("s"), c.text) << c.escaped;
  }
}

// The start-up reader and a general JSON parser agree on every built-in catalogue.
TEST(ParseCatalogue, AgreesWithAGeneralJsonParserOnTheBuiltInCatalogues) {
  for (const std::string_view locale : SUPPORTED_LOCALES) {
    const std::string name = std::string(resourcePath) + "/" + std::string(locale) + ".all.json";
    const auto bytes = resources::Asset(name);
    ASSERT_TRUE(bytes) << bytes.error().message;
    const auto parsed = ParseCatalogue(*bytes, name);
    ASSERT_TRUE(parsed) << parsed.error().message;
    Catalogue expected;
    for (const auto& entry : nlohmann::json::parse(*bytes)) {
      expected.emplace(entry.at("id").get<std::string>(), entry.at("translation").get<std::string>());
    }
    EXPECT_EQ(*parsed, expected) << locale;
    EXPECT_EQ(parsed->size(), 104u);
  }
}

}  // namespace
}  // namespace plugin::i18n

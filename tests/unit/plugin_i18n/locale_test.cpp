/*
 * Tests how a locale is chosen. A configured name is used as stored. Otherwise the detected locale
 * is matched against the supported ones, then the detected language is mapped to its default
 * locale, and en_US comes last. FakeDetector stands in for the system detector and records whether
 * the language was asked for, so the cases also prove that this step runs only when neither the
 * configured name nor the detected locale matched. SystemLocaleDetector is driven through LC_ALL,
 * LC_MESSAGES and LANG set by a ScopedEnv. Init takes a FakeReader for the configured name and
 * reports a missing catalogue by its asset path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plugin/i18n/detection/detector.hpp"
#include "plugin/i18n/locale.hpp"
#include "support/scoped_env.hpp"

namespace plugin::i18n {
namespace {

class FakeDetector : public detection::Detector {
 public:
  FakeDetector(std::string locale, std::string language) : locale_(std::move(locale)), language_(std::move(language)) {}
  std::string DetectLanguage() override {
    languageAsked = true;
    return language_;
  }
  std::string DetectLocale() override { return locale_; }
  // Only DetectLanguage sets this, so a test can tell whether the language fallback was reached.
  bool languageAsked = false;

 private:
  std::string locale_;
  std::string language_;
};

// Init is given only this Locale() accessor for the configured name.
struct FakeReader {
  std::string locale;
  std::string Locale() const { return locale; }
};

TEST(LocaleChoice, ConfiguredThenDetectedThenLanguageThenEnglish) {
  struct Case {
    const char* configured;
    const char* detectedLocale;
    const char* detectedLanguage;
    const char* expected;
    bool languageAsked;
  };
  // fr-CA matches no supported locale, so the language fr is asked for and gives fr_FR. zh-MO and
  // zh-Hans-CN likewise fall to zh's default zh_Hans, while zh-TW and zh-HK match zh_Hant
  // directly. Detected names match regardless of case and separator, as FR-fr and zh_hant show,
  // and the language KO still gives ko_KR.
  const Case cases[] = {
      {"fr_FR", "de-DE", "de", "fr_FR", false},
      {"FR_fr", "", "", "FR_fr", false},  // configured names are used as stored
      {"", "fr-FR", "fr", "fr_FR", false},
      {"", "FR-fr", "fr", "fr_FR", false},
      {"", "fr-CA", "fr", "fr_FR", true},
      {"", "zh-TW", "zh", "zh_Hant", false},
      {"", "zh-HK", "zh", "zh_Hant", false},
      {"", "zh-CN", "zh", "zh_Hans", false},
      {"", "zh-SG", "zh", "zh_Hans", false},
      {"", "zh-MO", "zh", "zh_Hans", true},
      {"", "zh-Hans-CN", "zh", "zh_Hans", true},
      {"", "zh_hant", "zh", "zh_Hant", false},
      {"", "ja-JP", "ja", "ja_JA", true},
      {"", "pt-BR", "pt", "pt_BR", false},
      {"", "pt-PT", "pt", "pt_BR", true},
      {"", "nl-NL", "nl", "en_US", true},
      {"", "fil-PH", "fil", "en_US", true},
      {"", "", "", "en_US", true},
      {"", "", "KO", "ko_KR", true},
  };
  for (const Case& c : cases) {
    FakeDetector detector(c.detectedLocale, c.detectedLanguage);
    EXPECT_EQ(chooseLocale(c.configured, detector), c.expected) << c.configured << "|" << c.detectedLocale;
    EXPECT_EQ(detector.languageAsked, c.languageAsked) << c.detectedLocale;
  }
}

TEST(LocaleChoice, HelpersFollowTheirRules) {
  // Everything is lowercased, but only the first hyphen becomes an underscore, so zh-Hans-CN gives
  // zh_hans-cn.
  EXPECT_EQ(normailizeLocale("zh-Hans-CN"), "zh_hans-cn");
  EXPECT_EQ(normailizeLocale("EN_us"), "en_us");
  // A match ignores case and returns the canonical spelling, but a hyphenated name finds nothing.
  EXPECT_EQ(supportedLocale("JA_ja"), "ja_JA");
  EXPECT_EQ(supportedLocale("ja-JP"), "");
  EXPECT_EQ(supportedLocale(""), "");
  // An empty, one-letter or unknown language gives an empty result.
  EXPECT_EQ(defaultLocaleForLang(""), "");
  EXPECT_EQ(defaultLocaleForLang("Zh"), "zh_Hans");
  EXPECT_EQ(defaultLocaleForLang("e"), "");
  EXPECT_EQ(defaultLocaleForLang("xx"), "");
}

TEST(SystemLocaleDetector, ReadsTheFirstSetVariable) {
  testsupport::ScopedEnv env;
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* locale;
    const char* language;
  };
  // The first non-empty variable wins, and the encoding after '.' and the modifier after '@' are
  // dropped. C, POSIX and C.UTF-8 yield nothing, and an LC_ALL of C hides LANG as well.
  const Case cases[] = {
      {"", "", "fr_FR.UTF-8", "fr-FR", "fr"},
      {"de_DE@euro", "", "fr_FR.UTF-8", "de-DE", "de"},
      {"", "zh_TW.Big5", "en_US", "zh-TW", "zh"},
      {"", "", "sr_RS.UTF-8@latin", "sr-RS", "sr"},
      {"C", "", "fr_FR.UTF-8", "", ""},  // LC_ALL=C overrides and says nothing
      {"", "", "POSIX", "", ""},
      {"", "", "C.UTF-8", "", ""},
      {"", "", "", "", ""},
      {"", "", "en", "en", "en"},
  };
  for (const Case& c : cases) {
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_MESSAGES", c.lcMessages);
    env.Set("LANG", c.lang);
    detection::SystemLocaleDetector detector;
    EXPECT_EQ(detector.DetectLocale(), c.locale) << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
    EXPECT_EQ(detector.DetectLanguage(), c.language) << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) env.Unset(name);
  detection::SystemLocaleDetector detector;
  EXPECT_EQ(detector.DetectLocale(), "");
  // Everything from the first hyphen on is dropped, including any script, region or encoding.
  EXPECT_EQ(detection::languageOf("zh-Hant-TW.UTF-8"), "zh");
}

TEST(Init, LoadsTheChosenCatalogueOrNamesTheMissingAsset) {
  FakeDetector detector("de-DE", "de");
  FakeReader portuguese{"pt_BR"};
  const auto t = Init(portuguese, detector);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ((*t)("OPTIONS:"), "OP\xC3\x87\xC3\x95" "ES:");

  // Each name, whether it has the wrong case, the wrong separator or a leading path, is reported
  // with the asset path built from it as given.
  for (const char* configured : {"ja_JP", "en-US", "en_us", "FR_fr", "../en_US"}) {
    FakeReader reader{configured};
    const auto failed = Init(reader, detector);
    ASSERT_FALSE(failed) << configured;
    EXPECT_EQ(failed.error().message,
              std::string("Asset plugin/i18n/resources/") + configured + ".all.json not found");
  }
}

}  // namespace
}  // namespace plugin::i18n

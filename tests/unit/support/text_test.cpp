// The small text utilities shared by the kit and the plugin: numbers as the prompts and the
// plugin settings file read them, white space as answers and command names lose it, letter case
// as the trace setting, locale names and plugin repositories compare it.
#include "support/text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/ascii.hpp"
#include "support/text_case.hpp"

namespace {

using support::IntegerSyntax;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ParseSigned, DecimalAndBasePrefixedSyntax) {
  const struct {
    const char* text;
    std::optional<std::int64_t> decimal;    // a prompt's answer
    std::optional<std::int64_t> prefixed;   // a setting's text
  } cases[] = {
      {"12", 12, 12},
      {"+42", 42, 42},
      {"-1", -1, -1},
      {"0", 0, 0},
      {"007", 7, 7},  // octal 7 too
      {"017", 17, 15},
      {"08", 8, std::nullopt},  // 8 is no octal digit
      {"0x1f", std::nullopt, 31},
      {"-0X10", std::nullopt, -16},
      {"0x", std::nullopt, std::nullopt},
      {"0x-1", std::nullopt, std::nullopt},
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"-0x8000000000000000", std::nullopt, kMin},
      {"0x8000000000000000", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},  // one sign only
      {"-+5", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::ParseSigned(c.text), c.decimal) << c.text;
    EXPECT_EQ(support::ParseSigned(c.text, IntegerSyntax::BasePrefix), c.prefixed) << c.text;
  }
}

TEST(ParseUnsigned, DigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support::ParseUnsigned(c.text), c.want) << c.text;
}

TEST(ParseDouble, DecimalFormsAndTheWordsForInfinityAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"2.5e1", 25.0},
      {"1.5e3", 1500.0},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+1E-2", 0.01},
      {"1e39", 1e39},  // beyond a float, which is the prompt's own rule
      {"-Inf", -inf},
      {"INFINITY", inf},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"1e", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support::ParseDouble(c.text), c.want) << c.text;
  for (const char* text : {"nAn", "-NaN", "nan"}) {
    const auto value = support::ParseDouble(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

TEST(StripWhitespace, UnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"  abc \r", "abc"},
      {" \t\n\v\f\r", ""},
      {"", ""},
      {"a b", "a b"},                                      // inside stays
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9"},             // no-break space
      {"\xC2\x85x\xE1\x9A\x80", "x"},                      // NEL, ogham space mark
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // en quad, hair space, separators
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},      // narrow no-break, math, ideographic
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                  // zero-width space is no white space
      {" sdk generate", "sdk generate"},                   // a command's full name
      {"list ", "list"},                                   // ... without a namespace
      // Malformed UTF-8 never counts as white space.
      {"\xA0x\x85", "\xA0x\x85"},                          // lone Latin-1 bytes
      {"\xC0\xA0x", "\xC0\xA0x"},                          // overlong blank
      {"x\xE2\x80", "x\xE2\x80"},                          // cut short
      {"x\xC2\xC2\x85", "x\xC2"},                          // a stray lead byte before NEL
  };
  for (const auto& c : cases) EXPECT_EQ(support::StripWhitespace(c.text), c.want) << c.text;
}

TEST(Ascii, CharacterClassesAndLowerCase) {
  for (const char c : std::string_view("0123456789")) EXPECT_TRUE(support::IsAsciiDigit(c));
  for (const char c : std::string_view("/:aA \xD9")) EXPECT_FALSE(support::IsAsciiDigit(c)) << c;
  for (const char c : std::string_view("azAZ")) EXPECT_TRUE(support::IsAsciiLetter(c));
  for (const char c : std::string_view("@[`{0_\xC3")) EXPECT_FALSE(support::IsAsciiLetter(c)) << c;
  for (const char c : std::string_view(" \t\n\r")) EXPECT_TRUE(support::IsAsciiSpace(c));
  for (const char c : std::string_view("\v\f_\xA0")) EXPECT_FALSE(support::IsAsciiSpace(c)) << c;
  for (const char c : std::string_view("AZ")) EXPECT_TRUE(support::IsAsciiUpper(c));
  for (const char c : std::string_view("@[az\xC9")) EXPECT_FALSE(support::IsAsciiUpper(c)) << c;
  for (const char c : std::string_view("09azAZ")) EXPECT_TRUE(support::IsAsciiAlnum(c));
  for (const char c : std::string_view("-_./:@[`{\xC3")) EXPECT_FALSE(support::IsAsciiAlnum(c)) << c;

  const struct {
    char c;
    int value;
  } hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
             {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'%', -1}};
  for (const auto& h : hex) {
    EXPECT_EQ(support::HexDigitValue(h.c), h.value) << h.c;
    EXPECT_EQ(support::IsHexDigit(h.c), h.value >= 0) << h.c;
  }
  std::string bytes;
  for (const unsigned char byte : {0x00, 0x0F, 0xA0, 0xFF}) support::AppendHexByte(bytes, byte);
  support::AppendHexByte(bytes, 0xAB, /*upperCase=*/true);
  EXPECT_EQ(bytes, "000fa0ffAB");

  EXPECT_EQ(support::ToLowerAscii("TRUE"), "true");        // a trace setting
  EXPECT_EQ(support::ToLowerAscii("zh_Hant"), "zh_hant");  // a locale name
  EXPECT_EQ(support::ToLowerAscii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // only A to Z
  EXPECT_EQ(support::ToUpperAscii("get"), "GET");  // an HTTP method
  EXPECT_EQ(support::ToUpperAscii("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");  // only a to z
  for (const char* pair : {"aA", "zZ", "@@", "[[", "``", "{{", "\xE9\xE9"}) {
    EXPECT_EQ(support::AsciiUpper(pair[0]), pair[1]) << pair;
    EXPECT_EQ(support::AsciiLower(pair[1]), pair[0]) << pair;
  }
}

TEST(TextCase, UnicodeFoldingForStoredNames) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } folds[] = {
      {"nimbra", "Nimbra", true},
      {"\xC3\x84RGER", "\xC3\xA4rger", true},  // ÄRGER, ärger
      {"\xE2\x84\xAA", "k", true},             // Kelvin sign folds to k
      {"stra\xC3\x9F" "e", "STRASSE", false},  // simple folding: ß is not "SS"
      {"a", "ab", false},
      {"", "", true},
  };
  for (const auto& f : folds) EXPECT_EQ(support::EqualFold(f.a, f.b), f.equal) << f.a << " ~ " << f.b;

  EXPECT_EQ(support::ToLower("Nimbra \xC3\x80\xC3\x89"), "nimbra \xC3\xA0\xC3\xA9");  // ÀÉ
  EXPECT_EQ(support::ToLower("A\xFF"), "a\xEF\xBF\xBD");  // an invalid byte becomes U+FFFD
}

}  // namespace

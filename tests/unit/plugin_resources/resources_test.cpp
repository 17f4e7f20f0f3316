#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "plugin/resources/embedded.hpp"
#include "plugin/resources/resources.hpp"

namespace plugin::resources {
namespace {

const char* const LOCALES[] = {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT",
                               "ja_JA", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"};

std::string AssetNameOf(const std::string& locale) { return "plugin/i18n/resources/" + locale + ".all.json"; }

// One gzip member holding `text`.
std::string GzipOf(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Asset, NamesAreExactAfterBackslashesBecomeSlashes) {
  const auto english = Asset("plugin/i18n/resources/en_US.all.json");
  ASSERT_TRUE(english) << english.error().message;
  const auto backslashed = Asset("plugin\\i18n\\resources\\en_US.all.json");
  ASSERT_TRUE(backslashed);
  EXPECT_EQ(*backslashed, *english);
  const auto mixed = Asset("plugin/i18n\\resources/en_US.all.json");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, *english);

  const char* const missing[] = {
      "plugin/i18n/resources/EN_US.all.json",    // case matters
      "Plugin/i18n/resources/en_US.all.json",
      "./plugin/i18n/resources/en_US.all.json",  // no prefix is stripped
      "/plugin/i18n/resources/en_US.all.json",
      "plugin/i18n/resources/ja_JP.all.json",    // the Japanese catalogue is ja_JA
      "plugin/i18n/resources/en-US.all.json",
      "plugin/i18n/resources/en_US.json",
      "",
  };
  for (const char* name : missing) {
    const auto result = Asset(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, std::string("Asset ") + name + " not found");
  }
  // The error names the asset as it was asked for, backslashes included.
  EXPECT_EQ(Asset("plugin\\i18n\\resources\\ja_JP.all.json").error().message,
            "Asset plugin\\i18n\\resources\\ja_JP.all.json not found");
  // Its control characters are shown escaped, never sent to the terminal: a title change, a
  // colour, a C1 control in UTF-8 and a lone C1 byte.
  EXPECT_EQ(Asset("plugin/i18n/resources/\x1b]0;owned\x07\x1b[31m\xc2\x9b\x9b" "1m.all.json").error().message,
            "Asset plugin/i18n/resources/\\x1b]0;owned\\x07\\x1b[31m\\u009b\\x9b1m.all.json not found");
}

TEST(Asset, TableHoldsExactlyTheTenCatalogues) {
  std::vector<std::string> expected;
  for (const char* locale : LOCALES) expected.push_back(AssetNameOf(locale));
  EXPECT_EQ(AssetNames(), expected);
}

// Every catalogue decompresses to the stored layout: an array of {"id", "translation"} in
// ascending id order, two blanks per level, raw UTF-8, no final newline; all hold the same
// 104 ids; translations equal their ids except the four pt_BR help headings.
TEST(Asset, EveryCatalogueDecompressesToItsStoredDocument) {
  const std::map<std::string, std::string> portuguese = {
      {"ALIAS:", "APELIDO:"}, {"NAME:", "NOME:"}, {"OPTIONS:", "OP\xC3\x87\xC3\x95" "ES:"}, {"USAGE:", "USO:"}};
  std::vector<std::string> firstIds;
  for (const char* locale : LOCALES) {
    SCOPED_TRACE(locale);
    const auto bytes = Asset(AssetNameOf(locale));
    ASSERT_TRUE(bytes) << bytes.error().message;
    const auto doc = nlohmann::json::parse(*bytes);
    ASSERT_TRUE(doc.is_array());
    EXPECT_EQ(doc.size(), 104u);
    EXPECT_EQ(doc.dump(2), *bytes);  // the layout, byte for byte

    std::vector<std::string> ids;
    int translated = 0;
    for (const auto& entry : doc) {
      ASSERT_EQ(entry.size(), 2u);
      const std::string id = entry.at("id").get<std::string>();
      const std::string translation = entry.at("translation").get<std::string>();
      if (!ids.empty()) {
        EXPECT_LT(ids.back(), id);
      }
      ids.push_back(id);
      if (std::string(locale) == "pt_BR" && portuguese.contains(id)) {
        EXPECT_EQ(translation, portuguese.at(id));
        ++translated;
      } else {
        EXPECT_EQ(translation, id);
      }
    }
    EXPECT_EQ(translated, std::string(locale) == "pt_BR" ? 4 : 0);
    if (firstIds.empty()) firstIds = ids;
    EXPECT_EQ(ids, firstIds);

    // The readable file in the repository is what the executable carries.
    std::ifstream file(std::string(SDKGEN_TEST_DATA) + "/../../src/plugin/resources/catalogues/" + locale +
                       ".all.json", std::ios::binary);
    std::stringstream stored;
    stored << file.rdbuf();
    EXPECT_EQ(stored.str(), *bytes);
  }
}

TEST(Gunzip, ReportsBrokenStreamsWithTheQuotedName) {
  const EmbeddedAsset& english = kEmbeddedAssets[1];
  const std::string whole(reinterpret_cast<const char*>(english.bytes), english.size);
  const auto plain = Gunzip("en", whole);
  ASSERT_TRUE(plain);

  // Members that follow one another are read as one stream.
  const auto twice = Gunzip("en", whole + whole);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *plain + *plain);

  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"", "Read \"a\\tb\": EOF"},
      {whole.substr(0, whole.size() / 2), "Read \"a\\tb\": unexpected EOF"},
      {whole.substr(0, whole.size() - 4), "Read \"a\\tb\": unexpected EOF"},
      {"this is not gzip", "Read \"a\\tb\": incorrect header check"},
  };
  for (const Case& c : cases) {
    const auto result = Gunzip("a\tb", c.bytes);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
  // A corrupted checksum is caught.
  std::string corrupt = whole;
  corrupt[corrupt.size() - 6] = static_cast<char>(corrupt[corrupt.size() - 6] ^ 0x55);
  const auto bad = Gunzip("en", corrupt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("Read \"en\": ", 0), 0u) << bad.error().message;
}

// The output is sized by the last member's trailer: members of other sizes, before or after it,
// still come out whole; a trailer that lies is refused, whatever size it claims.
TEST(Gunzip, SizesTheOutputByTheTrailerWithoutTrustingIt) {
  const std::string small = "{\"id\": \"x\"}";
  std::string large;
  for (int i = 0; i < 5000; ++i) large += "entry " + std::to_string(i) + "\n";
  const struct {
    const char* what;
    std::string members;
    std::string text;
  } good[] = {
      {"one member", GzipOf(large), large},
      {"a larger member first", GzipOf(large) + GzipOf(small), large + small},
      {"a smaller member first", GzipOf(small) + GzipOf(large), small + large},
      {"an empty member between", GzipOf(small) + GzipOf("") + GzipOf(small), small + small},
      {"an empty stream", GzipOf(""), ""},
  };
  for (const auto& c : good) {
    const auto result = Gunzip("x", c.members);
    ASSERT_TRUE(result) << c.what << ": " << result.error().message;
    EXPECT_EQ(*result, c.text) << c.what;
  }

  // ISIZE is the last four bytes, little-endian.
  const auto withSize = [](std::string member, std::uint32_t size) {
    for (std::size_t i = 0; i < 4; ++i) member[member.size() - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return member;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } bad[] = {
      {"a size one short", withSize(GzipOf(large), static_cast<std::uint32_t>(large.size() - 1)),
       "Read \"x\": incorrect length check"},
      {"a size of 4 GiB", withSize(GzipOf(small), 0xFFFFFFFF), "Read \"x\": incorrect length check"},
      {"bytes after the last member", GzipOf(small) + "garbage!", "Read \"x\": incorrect header check"},
  };
  for (const auto& c : bad) {
    const auto result = Gunzip("x", c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace plugin::resources

// The catalogue as start-up keeps it: strings decoded in the document's own bytes, an index
// sorted by identifier.
#include <gtest/gtest.h>

#include <string>

#include "plugin/i18n/catalogue.hpp"

namespace plugin::i18n {
namespace {

std::string Entry(const std::string& id, const std::string& translation) {
  return "{\"id\": \"" + id + "\", \"translation\": \"" + translation + "\"}";
}

// Plain runs of every length around the 16-byte steps of the scan, with an escape, a quote or a
// control character right after them; each decoded string must stay intact while the strings
// after it are decoded over their own bytes.
TEST(ReadCatalogue, DecodesEachStringWhereverItsEscapesFall) {
  const struct {
    const char* written;
    const char* decoded;
  } escapes[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\ud800x", "\xEF\xBF\xBDx"},
  };
  for (std::size_t run = 0; run <= 40; ++run) {
    for (const auto& escape : escapes) {
      const std::string plain(run, 'a');
      const std::string tail(run % 7, 'b');
      const std::string writtenId = plain + escape.written + tail + escape.written;
      const std::string id = plain + escape.decoded + tail + escape.decoded;
      const std::string document = "[" + Entry(writtenId, escape.written + plain) + ", " +
                                   Entry("z" + writtenId, tail + escape.written) + "]";
      const auto table = ReadCatalogue(document, "x");
      ASSERT_TRUE(table) << document << ": " << table.error().message;
      EXPECT_EQ(table->Find(id), std::string(escape.decoded) + plain) << document;
      EXPECT_EQ(table->Find("z" + id), tail + escape.decoded) << document;
      EXPECT_EQ(table->size(), 2u);

      // A raw control character is refused at any position.
      const std::string control = "[" + Entry(plain + "\x01" + tail, "t") + "]";
      EXPECT_FALSE(ReadCatalogue(control, "x")) << run;
    }
  }
}

TEST(CatalogueTable, AnyOrderAndTheLastOfRepeatedIds) {
  const auto table = ReadCatalogue("[" + Entry("b", "first b") + "," + Entry("a", "A") + "," + Entry("c", "C") + "," +
                                       Entry("b", "last b") + "," + Entry("", "empty id") + "]",
                                   "x");
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->size(), 4u);
  EXPECT_EQ(table->Find("b"), "last b");
  EXPECT_EQ(table->Find("a"), "A");
  EXPECT_EQ(table->Find(""), "empty id");
  EXPECT_EQ(table->Find("d"), std::nullopt);
  EXPECT_EQ(table->Find("bb"), std::nullopt);
  const Catalogue expected{{"", "empty id"}, {"a", "A"}, {"b", "last b"}, {"c", "C"}};
  EXPECT_EQ(table->ToMap(), expected);
  // The hand-written form gives the same table.
  EXPECT_EQ(CatalogueTable(expected).ToMap(), expected);
  EXPECT_EQ(CatalogueTable(expected).Find("c"), "C");
  EXPECT_EQ(CatalogueTable().Find(""), std::nullopt);
}

}  // namespace
}  // namespace plugin::i18n

#include "support/column_aligner.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AlignColumns, ElasticTabStops) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"no tabs\nat all", "no tabs\nat all"},
      {"a\tbb\tc\nddd\te\n", "a    bb  c\nddd  e\n"},
      // a line without tabs ends every block
      {"x\ty\nheading\nlonger\tz\n", "x  y\nheading\nlonger  z\n"},
      // the last cell of a line is never padded, not even when wide
      {"a\tb\nc\tvery long last cell\n", "a  b\nc  very long last cell\n"},
      // widths count code points
      {"é\tx\nab\ty\n", "é   x\nab  y\n"},
      // a line ending in a tab holds an empty last cell and pads its column
      {"a\t\nbbb\t\n", "a    \nbbb  \n"},
      // the final line may lack its newline
      {"a\tb\nccc\td", "a    b\nccc  d"},
      // column 1 of the first line and of the third are separate blocks: the second line has no
      // cell there
      {"a\tbbbb\tc\nd\te\nf\tg\th\n", "a  bbbb  c\nd  e\nf  g  h\n"},
      {"   --output value\tThe directory\n   --unzip\tUnzip\n",
       "   --output value  The directory\n   --unzip         Unzip\n"},
      {"\t\tx\n", "    x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::AlignColumns(c.in), c.want) << c.in;
}

}  // namespace

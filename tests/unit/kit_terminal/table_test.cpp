/*
 * Checks how PrintableTable lays out a header and rows. Every column but the last is padded to its
 * widest visible cell plus three blanks, and the last column only gets three trailing blanks.
 * Coloured, wide and multi-line cells are all measured in screen columns. UseColors in each test
 * decides whether the header and first-column styling is emitted.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/table.hpp"
#include "support/color_choice.hpp"

namespace kit::terminal {
namespace {

using testsupport::UseColors;

const std::string ESC = "\x1B";

// NAME is the widest first cell at 4, so NAME and app both fill 4+3=7 columns. STARTED never
// widens the last column.
TEST(PrintableTable, PadsEveryColumnButTheLast) {
  UseColors(false);
  support::StringWriter out;
  PrintableTable table(out, {"NAME", "STATE"});
  table.Add({"app", "STARTED"});
  table.Print();
  EXPECT_EQ(out.str(), "NAME   STATE   \napp    STARTED   \n");
}

// petstore sets the first width to 8+3=11, and the visible word started sets the second to 7+3=10.
// STATE therefore gets five blanks, even though the coloured cell holds more bytes.
TEST(PrintableTable, ColourSequencesDoNotDisturbAlignment) {
  UseColors(true);
  support::StringWriter out;
  PrintableTable table(out, {"NAME", "STATE", "URL"});
  // A cell that is already coloured counts by its visible width.
  table.Add({"petstore", Colorize("started", 32), "u"});
  table.Add({"a", "x", "v"});
  table.Print();
  const std::string h = ESC + "[1;38m";
  const std::string c = ESC + "[1;36m";
  const std::string r = ESC + "[0m";
  EXPECT_EQ(out.str(),
            h + "NAME" + r + "       " + h + "STATE" + r + "     " + h + "URL" + r + "   \n" +
            c + "petstore" + r + "   " + ESC + "[0;32mstarted" + r + "   u   \n" +
            c + "a" + r + "          x         v   \n");
}

// Both leading cells span four columns, so ab, which is two columns, gets 4+3-2=5 blanks.
TEST(PrintableTable, WideCharactersCountTwoColumns) {
  UseColors(false);
  support::StringWriter out;
  PrintableTable table(out, {"N", "S"});
  table.Add({"\xE6\x97\xA5\xE6\x9C\xAC", "a"});  // four columns wide
  table.Add({"caf\xC3\xA9", "b"});               // four columns, five bytes
  table.Add({"ab", "c"});
  table.Print();
  EXPECT_EQ(out.str(),
            "N      S   \n"
            "\xE6\x97\xA5\xE6\x9C\xAC   a   \n"
            "caf\xC3\xA9   b   \n"
            "ab     c   \n");
}

// Once a cell runs out of lines, its column stays blank at full width. The trailing newline in
// last\n adds no row.
TEST(PrintableTable, MultiLineCellsBecomeRows) {
  UseColors(false);
  support::StringWriter out;
  PrintableTable table(out, {"A", "B", "C"});
  table.Add({"one", "x\ny\nz", "last\n"});
  table.Print();
  EXPECT_EQ(out.str(),
            "A     B   C   \n"
            "one   x   last   \n"
            "      y      \n"
            "      z      \n");
}

// The blank row still pads: 8 blanks for the first column (short is 5, plus 3) and 3 for the last.
TEST(PrintableTable, EmptyAndMissingRows) {
  UseColors(false);
  support::StringWriter out;
  PrintableTable table(out, {"NAME", "STATE"});
  table.Add({});          // nothing queued
  table.Add({"", ""});    // one blank-celled row
  table.Add({"short"});   // fewer cells: only those print
  table.Add({"a", "b", "ignored"});
  table.Print();
  EXPECT_EQ(out.str(),
            "NAME    STATE   \n"
            "           \n"
            "short   \n"
            "a       b   \n");
}

// The header comes out on the first Print only. Rows printed after longer keep its 6+3=9 width.
TEST(PrintableTable, HeaderOnceAndWidthsOnlyGrow) {
  UseColors(false);
  support::StringWriter out;
  PrintableTable table(out, {"N", "S"});
  table.Print();
  EXPECT_EQ(out.str(), "N   S   \n");
  table.Print();
  EXPECT_EQ(out.str(), "N   S   \n");
  table.Add({"longer", "1"});
  table.Print();
  table.Add({"x", "2"});
  table.Print();
  EXPECT_EQ(out.str(),
            "N   S   \n"
            "longer   1   \n"
            "x        2   \n");
}

}  // namespace
}  // namespace kit::terminal

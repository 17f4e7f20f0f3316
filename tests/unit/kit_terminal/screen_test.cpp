// Columns on a terminal, and texts cut to them without splitting a character or a colour
// sequence.
#include "kit/terminal/screen.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kit::terminal {
namespace {

TEST(Screen, CountsColumnsAndCutsWithoutSplittingCharactersOrColours) {
  const struct {
    std::string text;
    std::size_t columns;   // ScreenColumns(text)
    std::size_t limit;     // given to FitToColumns
    std::string fitted;
  } cases[] = {
      {"", 0, 0, ""},
      {"abc", 3, 3, "abc"},
      {"abc", 3, 2, "ab"},
      {"abc", 3, 0, ""},
      {"\33[1;34mabc\33[0m", 3, 1, "\33[1;34ma\33[0m"},   // colours take no room and stay whole
      {"ab\33[0;37mcd\33[0m", 4, 2, "ab\33[0;37m\33[0m"},
      {"caf\xC3\xA9!", 5, 4, "caf\xC3\xA9"},               // two bytes, one column
      {"\xE7\x94\x9F\xE6\x88\x90", 4, 3, "\xE7\x94\x9F"},  // 生成: two columns each
      {"\xEC\x83\x9D\xEC\x84\xB1", 4, 1, ""},              // 생성: none fits in one column
      {"a\xF0\x9F\x90\xB6z", 4, 2, "a"},                   // a pictograph takes two; z is dropped after it
      {"\xFF" "ab", 3, 2, "\xFF" "a"},                     // an invalid byte is one column of its own
      {"\xE7\x94", 2, 1, "\xE7"},                          // a truncated sequence: bytes of one column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.limit));
    EXPECT_EQ(ScreenColumns(c.text), c.columns);
    EXPECT_EQ(FitToColumns(c.text, c.limit), c.fitted);
    EXPECT_LE(ScreenColumns(FitToColumns(c.text, c.limit)), c.limit);
  }
}

TEST(Screen, OnlyATerminalHasColumns) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_EQ(TerminalColumns(null), 0u);
  ::close(null);
  EXPECT_EQ(TerminalColumns(-1), 0u);
}

}  // namespace
}  // namespace kit::terminal

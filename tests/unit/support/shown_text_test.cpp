#include "support/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(ShownText, EscapesWhatATerminalWouldObey) {
  const struct {
    std::string outside;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Petstore API v1 (100% ok) \\ C:\\specs", "Petstore API v1 (100% ok) \\ C:\\specs"},
      {"first line\nsecond\tcolumn", "first line\nsecond\tcolumn"},  // newline and tab stay
      // Window title, clear screen, cursor home, colours: ESC and BEL become visible.
      {"\x1b]0;pwned\x07name", "\\x1b]0;pwned\\x07name"},
      {"\x1b[2J\x1b[Hfake OK\x1b[0m", "\\x1b[2J\\x1b[Hfake OK\\x1b[0m"},
      {"over\rwritten\bx", "over\\x0dwritten\\x08x"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // C1 controls written in UTF-8: CSI, NEL and the first and last of the range.
      {"\xc2\x9b" "2J", "\\u009b2J"},
      {"\xc2\x85\xc2\x80\xc2\x9f", "\\u0085\\u0080\\u009f"},
      // Bytes 0x80-0x9F outside valid UTF-8 (an 8-bit terminal's C1): a lone one, one after a
      // truncated lead byte, the tail of an overlong ESC.
      {"a\x9b" "2Jb", "a\\x9b2Jb"},
      {"\x80", "\\x80"},
      {"\xe2\x9b", "\xe2\\x9b"},
      {"\xc0\x9b", "\xc0\\x9b"},
      // Printable text beyond ASCII and other invalid bytes are kept as they are.
      {"\xc2\xa0nbsp \u00e9 \u2713 \u65e5\u672c \U0001F600", "\xc2\xa0nbsp \u00e9 \u2713 \u65e5\u672c \U0001F600"},
      {"latin-1 caf\xe9 \xff", "latin-1 caf\xe9 \xff"},
      // A character whose encoding contains 0x80-0x9F bytes is not a control: U+2013 is E2 80 93.
      {"a \u2013 b", "a \u2013 b"},
  };
  for (const auto& c : cases) {
    const std::string shown = support::ShownText(c.outside);
    EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.outside);
    EXPECT_EQ(support::ShownText(shown), shown) << "escaping twice changes more";
  }
}

TEST(ShownText, NoByteThatAControlNeedsSurvives) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (int i = 0x80; i < 0xA0; ++i) all += "\xc2"s + static_cast<char>(i);
  const std::string shown = support::ShownText(all);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    EXPECT_FALSE((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) << "at " << i;
    if (byte >= 0x80 && byte <= 0x9F) {
      // Only as the continuation of a printable character: here none is (C2 80-9F were escaped).
      ADD_FAILURE() << "C1 byte at " << i;
    }
  }
}

}  // namespace

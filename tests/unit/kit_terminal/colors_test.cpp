#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit/terminal/colors.hpp"
#include "support/scoped_env.hpp"

namespace kit::terminal {
namespace {

TEST(ColorDecision, FollowsVariableThenPreferenceThenTerminal) {
  struct Case {
    const char* variable;
    const char* userAsked;
    bool terminal;
    bool expected;
  };
  const Case cases[] = {
      // NIMBRA_COLOR "false" wins over everything.
      {"false", "", true, false},
      {"false", "true", true, false},
      // "true" turns colour on for files and pipes too.
      {"true", "", false, true},
      {"true", "false", false, true},
      // Any other spelling is neither value: the terminal decides.
      {"TRUE", "", false, false},
      {"TRUE", "", true, true},
      {"False", "", true, true},
      {"", "", true, true},
      {"", "", false, false},
      {"yes", "", true, true},
      // The embedding preference sits between the variable and the terminal.
      {"", "false", true, false},
      {"", "true", false, true},
      {"1", "true", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorDecision(c.variable, c.userAsked, c.terminal), c.expected)
        << "NIMBRA_COLOR=" << c.variable << " asked=" << c.userAsked << " terminal=" << c.terminal;
  }
}

TEST(ColorSupport, VariableDecidesHelpersAfterInit) {
  testsupport::ScopedEnv env;
  env.Set("NIMBRA_COLOR", "true");
  InitColorSupport();
  EXPECT_TRUE(ColorsEnabled());
  EXPECT_EQ(FailureColor("FAILED"), "\x1B[1;31mFAILED\x1B[0m");
  EXPECT_EQ(Colorize("x", 37), "\x1B[0;37mx\x1B[0m");
  EXPECT_EQ(HeaderColor("H"), "\x1B[1;38mH\x1B[0m");
  EXPECT_EQ(CommandColor("c"), "\x1B[1;33mc\x1B[0m");
  EXPECT_EQ(SuccessColor("OK"), "\x1B[1;32mOK\x1B[0m");
  EXPECT_EQ(PromptColor("p"), "\x1B[1;36mp\x1B[0m");
  EXPECT_EQ(TableContentHeaderColor("t"), "\x1B[1;36mt\x1B[0m");
  EXPECT_EQ(WarningColor("w"), "\x1B[1;35mw\x1B[0m");
  EXPECT_EQ(ColorizeBold("%s 100%", 34), "\x1B[1;34m%s 100%\x1B[0m");

  env.Set("NIMBRA_COLOR", "false");
  InitColorSupport();
  EXPECT_FALSE(ColorsEnabled());
  EXPECT_EQ(FailureColor("FAILED"), "FAILED");
  EXPECT_EQ(ColorizeBold("name", 34), "name");

  env.Set("NIMBRA_COLOR", "TRUE");
  EXPECT_EQ(ColorsEnabled(), TerminalSupportsColors());
  env.Unset("NIMBRA_COLOR");
  EXPECT_EQ(ColorsEnabled(), TerminalSupportsColors());
}

TEST(Decolorize, RemovesOnlyShortSequences) {
  const std::string esc = "\x1B";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {esc + "[0m", ""},
      {esc + "[m", ""},
      {"a" + esc + "[1;31mred" + esc + "[0mb", "aredb"},
      {esc + "[2K", ""},
      {esc + "[1|", ""},  // the bar is an accepted final character
      {esc + "[1;38;5m", esc + "[1;38;5m"},
      {esc + "[100m", esc + "[100m"},
      {esc + "[12;34mx", "x"},
      {esc + "[123;4m", esc + "[123;4m"},
      {esc + "[1;m", esc + "[1;m"},
      {"[1;31m", "[1;31m"},
      {"plain \xFF\xFE bytes", "plain \xFF\xFE bytes"},
      {"caf\xC3\xA9" + esc + "[0m", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decolorize(c.input), c.expected) << c.input;
}

TEST(DisplayWidth, ThreeByteCharactersCountTwo) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {
      {"", 0},
      {"app", 3},
      {"caf\xC3\xA9", 4},                  // é is two bytes: one column
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},     // two CJK ideographs
      {"\xF0\x9F\x98\x80", 1},             // outside the BMP: one column
      {"\xFF", 1},                         // invalid byte: one character
      {"\xE6\x97", 2},                     // truncated sequence: two invalid bytes
      {"\xED\xA0\x80", 3},                 // encoded surrogate is invalid: three bytes
      {"\xE0\x80\x80", 3},                 // overlong form is invalid
      {"a\xE2\x9C\x94z", 4},               // check mark U+2714
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace kit::terminal

// The list command's table, made from the client's rows: the cells, their widths with colours on
// and off, and the text from the platform shown escaped.
#include "plugin/commands/apps_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/code_points.hpp"
#include "support/color_choice.hpp"

namespace {

using plugin::api::AppRow;
using plugin::api::DefinitionLookup;
using namespace plugin::commands;

// Pads to a width counted in code points, as the table does.
std::string Pad(const std::string& text, std::size_t width) {
  const std::size_t points = support::CodePointCount(text);
  return text + std::string(points < width ? width - points : 0, ' ');
}

class AppsTableTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    testsupport::UseColors(GetParam());
  }
  void TearDown() override { testsupport::UseColors(false); }

  // The expected forms of Colorize and ColorizeBold under the test's colour decision.
  std::string Plain(std::string_view text, int code) const {
    if (!GetParam()) return std::string(text);
    return "\x1b[0;" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
  }
  std::string Bold(std::string_view text, int code) const {
    if (!GetParam()) return std::string(text);
    return "\x1b[1;" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
  }
};

TEST_P(AppsTableTest, TheTableWithAndWithoutUrls) {
  const std::string name29 = "abcdefghijklmnopqrstuvwxyz012";
  const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";
  const std::string goodURL = "https://apps.example/docs/api.json";
  const std::string goneURL = "https://apps.example/gone.json";
  const std::vector<AppRow> apps = {
      {"petstore", "STARTED", "Java", {goodURL, true}, true},
      {name29, "STOPPED", "Node", {goodURL, true}, false},
      {name30, "STARTED", std::nullopt, {goneURL, false}, false},
      {"worker", "CRASHED", std::nullopt, {std::nullopt, false}, false},
  };

  const std::string redURL = Plain(goneURL, 31);
  const std::string noPath = "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`";
  const std::string unknown = Bold("Unknown", 31);
  const std::string check = Bold("\u2713", 32);
  const std::string cross = Bold("X", 35);
  const auto header = [&](bool urls) {
    std::string line = Pad("NAME", 30) + Pad("STATE", 13) + Pad("RUNTIME TYPE", 18) + Pad("VALID", 11);
    if (urls) line += Pad("OPEN API URL", 44);
    return Bold(line + "\n", 36);
  };
  const auto row = [](const std::string& name, const std::string& state, const std::string& runtime,
                      std::size_t runtimeWidth, const std::string& mark, const std::string* url) {
    return Pad(name, 30) + Pad(state, 24) + Pad(runtime, runtimeWidth) + Pad(mark, 20) +
           (url != nullptr ? Pad(*url, 44) : "") + "\n";
  };
  const auto rows = [&](bool urls) {
    return row("petstore", Bold("STARTED", 32), "Java", 20, check, urls ? &goodURL : nullptr) +
           row(name29, Bold("STOPPED", 35), "Node", 20, cross, urls ? &goodURL : nullptr) +
           row("abcdefghijklmnopqrstuvwxyz...", Bold("STARTED", 32), unknown, 31, cross, urls ? &redURL : nullptr) +
           row("worker", Bold("UNKNOWN", 31), unknown, 31, cross, urls ? &noPath : nullptr);
  };

  const std::string withURLs = AppsTable(apps, true);
  EXPECT_EQ(withURLs, header(true) + rows(true));
  const std::string withoutURLs = AppsTable(apps, false);
  EXPECT_EQ(withoutURLs, header(false) + rows(false));

  if (!GetParam()) {
    // The unknown runtime and the state are padded past the header's columns.
    EXPECT_EQ(withoutURLs.substr(withoutURLs.find("abcdefghijklmnopqrstuvwxyz...")),
              "abcdefghijklmnopqrstuvwxyz... " + std::string("STARTED") + std::string(17, ' ') + "Unknown" +
                  std::string(24, ' ') + "X" + std::string(19, ' ') + "\n" + "worker" + std::string(24, ' ') +
                  "UNKNOWN" + std::string(17, ' ') + "Unknown" + std::string(24, ' ') + "X" +
                  std::string(19, ' ') + "\n");
  } else {
    // Visible columns: the URL starts where the header's last column does.
    const std::string plain = kit::terminal::Decolorize(withURLs);
    const auto second = plain.find('\n') + 1;
    const auto url = plain.find(goodURL, second);
    ASSERT_NE(url, std::string::npos);
    const std::string before = plain.substr(second, url - second);
    EXPECT_EQ(support::CodePointCount(before), 72u) << before;
    EXPECT_EQ(plain.substr(72, 12), "OPEN API URL");
  }
}

TEST_P(AppsTableTest, TextFromThePlatformIsShownEscaped) {
  // ESC and BEL (window title), a C1 CSI, a carriage return.
  const std::string shownName = "evil\\x1b]0;pwned\\x07\\u009b2J\\x0d";  // 30 bytes: cut like any long name
  const std::vector<AppRow> apps = {
      {"evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "STOPPED", "Java",
       {"https://apps.example\x1b[8m/api.json", false}, false},
      {"quiet", "\x1b[31mSTARTED", std::nullopt, {std::nullopt, false}, false},
  };
  const std::string noPath = "No OpenAPI path set in environment variable `" + Bold("OPENAPI_SPEC", 34) + "`";
  const std::string table = AppsTable(apps, true);
  EXPECT_EQ(table.substr(table.find('\n', table.find("OPEN API URL")) + (GetParam() ? 5 : 1)),
            Pad(shownName.substr(0, 26) + "...", 30) + Pad(Bold("STOPPED", 35), 24) + Pad("Java", 20) +
                Pad(Bold("X", 35), 20) + Pad(Plain("https://apps.example\\x1b[8m/api.json", 31), 44) + "\n" +
                Pad("quiet", 30) + Pad(Bold("UNKNOWN", 31), 24) + Pad(Bold("Unknown", 31), 31) +
                Pad(Bold("X", 35), 20) + Pad(noPath, 44) + "\n");
  if (!GetParam()) {
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  }
}

TEST_P(AppsTableTest, RuntimeDetection) {
  const std::string unknown = Bold("Unknown", 31);
  const struct {
    const char* buildpack;
    const char* detected;
    std::string runtime;
  } cases[] = {
      {"", "java_buildpack", "Java"},
      {"custom", "java", unknown},  // a buildpack that matches nothing hides the detected one
      {"nodejs_buildpack", "", "Node"},  // "node" is tested before "go"
      {"https://github.com/cloudfoundry/swift-buildpack", "", "Swift"},
      {"", "Swift", "Swift"},
      {"dotnet-core .NET", "", "ASP.NET"},
      {"go_buildpack", "", "GO"},
      {"Go", "", "GO"},
      {"php_buildpack", "", "PHP"},
      {"Python", "", "Python"},
      {"ruby_buildpack", "", "Ruby"},
      {"Tomcat", "", "Tomcat"},
      {"staticfile_buildpack", "", unknown},
      {"", "", unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getRuntime(plugin::api::RuntimeOf(c.buildpack, c.detected)), c.runtime)
        << c.buildpack << " / " << c.detected;
  }
}

std::string ColorName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "ColorOn" : "ColorOff"; }

INSTANTIATE_TEST_SUITE_P(Colors, AppsTableTest, ::testing::Bool(), ColorName);

TEST(TableName, CutsLongNamesWithoutSplittingACharacter) {
  EXPECT_EQ(TableName(""), "");
  EXPECT_EQ(TableName(std::string(29, 'a')), std::string(29, 'a'));
  EXPECT_EQ(TableName(std::string(30, 'a')), std::string(26, 'a') + "...");
  // Byte 26 falls inside the "é" that starts at byte 25: the cut moves before it.
  EXPECT_EQ(TableName(std::string(25, 'a') + "\u00e9\u00e9bc"), std::string(25, 'a') + "...");
  EXPECT_EQ(TableName(std::string(24, 'a') + "\u00e9\u00e9bc"), std::string(24, 'a') + "\u00e9...");
}

}  // namespace

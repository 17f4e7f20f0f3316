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

// Whole lines as the list command prints them, with colours off and on. Each literal is one cell
// with its padding, so a column of another width changes the line. A row's state, runtime and
// mark columns are wider than the header's: they make up for the colour sequences a terminal does
// not show, and the English "Unknown" runtime's for its own, so with colours off the rows' columns
// stand further right than the header's.
struct GoldenRow {
  const char* cells;           // name, state, runtime, valid
  const char* definitionCell;  // the OPEN API URL column's
};

constexpr const char* kHeaderCells = "NAME                          " "STATE        " "RUNTIME TYPE      " "VALID      ";
constexpr const char* kHeaderDefinitionCell = "OPEN API URL                                ";

// The rows of the apps of TheTableWithAndWithoutUrls, in order.
constexpr GoldenRow kPlainRows[] = {
    {"petstore                      " "STARTED                 " "Java                " "\u2713                   ",
     "https://apps.example/docs/api.json          "},
    {"abcdefghijklmnopqrstuvwxyz012 " "STOPPED                 " "Node                " "X                   ",
     "https://apps.example/docs/api.json          "},
    {"abcdefghijklmnopqrstuvwxyz... " "STARTED                 " "Unknown                        " "X                   ",
     "https://apps.example/gone.json              "},
    {"worker                        " "UNKNOWN                 " "Unknown                        " "X                   ",
     "No OpenAPI path set in environment variable `OPENAPI_SPEC`"},
};
constexpr GoldenRow kColouredRows[] = {
    {"petstore                      " "\x1b[1;32mSTARTED\x1b[0m      " "Java                "
     "\x1b[1;32m\u2713\x1b[0m        ",
     "https://apps.example/docs/api.json          "},
    {"abcdefghijklmnopqrstuvwxyz012 " "\x1b[1;35mSTOPPED\x1b[0m      " "Node                "
     "\x1b[1;35mX\x1b[0m        ",
     "https://apps.example/docs/api.json          "},
    {"abcdefghijklmnopqrstuvwxyz... " "\x1b[1;32mSTARTED\x1b[0m      " "\x1b[1;31mUnknown\x1b[0m             "
     "\x1b[1;35mX\x1b[0m        ",
     "\x1b[0;31mhttps://apps.example/gone.json\x1b[0m   "},
    {"worker                        " "\x1b[1;31mUNKNOWN\x1b[0m      " "\x1b[1;31mUnknown\x1b[0m             "
     "\x1b[1;35mX\x1b[0m        ",
     "No OpenAPI path set in environment variable `\x1b[1;34mOPENAPI_SPEC\x1b[0m`"},
};

class AppsTableTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    testsupport::UseColors(GetParam());
  }
  void TearDown() override { testsupport::UseColors(false); }

  // The expected form of ColorizeBold under the test's colour decision.
  std::string Bold(std::string_view text, int code) const {
    if (!GetParam()) return std::string(text);
    return "\x1b[1;" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
  }
  // The header line; in colour, its line break inside the colour.
  std::string Header(bool withURLs) const {
    const std::string line = std::string(kHeaderCells) + (withURLs ? kHeaderDefinitionCell : "") + "\n";
    return GetParam() ? "\x1b[1;36m" + line + "\x1b[0m" : line;
  }
};

TEST_P(AppsTableTest, TheTableWithAndWithoutUrls) {
  const std::string goodURL = "https://apps.example/docs/api.json";
  const std::string goneURL = "https://apps.example/gone.json";
  const std::vector<AppRow> apps = {
      {"petstore", "STARTED", "Java", {goodURL, true}, true},
      {"abcdefghijklmnopqrstuvwxyz012", "STOPPED", "Node", {goodURL, true}, false},  // 29 bytes: whole
      {"abcdefghijklmnopqrstuvwxyz0123", "STARTED", std::nullopt, {goneURL, false}, false},  // 30: cut
      {"worker", "CRASHED", std::nullopt, {std::nullopt, false}, false},
  };

  std::string withURLs = Header(true);
  std::string withoutURLs = Header(false);
  for (const GoldenRow& row : GetParam() ? kColouredRows : kPlainRows) {
    withURLs += std::string(row.cells) + row.definitionCell + "\n";
    withoutURLs += std::string(row.cells) + "\n";
  }
  const std::string table = AppsTable(apps, true);
  EXPECT_EQ(table, withURLs);
  EXPECT_EQ(AppsTable(apps, false), withoutURLs);

  if (GetParam()) {
    // Visible columns: the URL starts where the header's last column does.
    const std::string plain = kit::terminal::Decolorize(table);
    const auto second = plain.find('\n') + 1;
    const auto url = plain.find(goodURL, second);
    ASSERT_NE(url, std::string::npos);
    const std::string before = plain.substr(second, url - second);
    EXPECT_EQ(support::CodePointCount(before), 72u) << before;
    EXPECT_EQ(plain.substr(72, 12), "OPEN API URL");
  }
}

TEST_P(AppsTableTest, TextFromThePlatformIsShownEscaped) {
  // ESC and BEL (window title), a C1 CSI, a carriage return. Shown escaped the name is
  // "evil\x1b]0;pwned\x07\u009b2J\x0d", 30 bytes: cut like any long name.
  const std::vector<AppRow> apps = {
      {"evil\x1b]0;pwned\x07\xc2\x9b" "2J\r", "STOPPED", "Java",
       {"https://apps.example\x1b[8m/api.json", false}, false},
      {"quiet", "\x1b[31mSTARTED", std::nullopt, {std::nullopt, false}, false},
  };
  const std::string rows =
      GetParam()
          ? "evil\\x1b]0;pwned\\x07\\u009b... " "\x1b[1;35mSTOPPED\x1b[0m      " "Java                "
            "\x1b[1;35mX\x1b[0m        " "\x1b[0;31mhttps://apps.example\\x1b[8m/api.json\x1b[0m\n"
            "quiet                         " "\x1b[1;31mUNKNOWN\x1b[0m      " "\x1b[1;31mUnknown\x1b[0m             "
            "\x1b[1;35mX\x1b[0m        " "No OpenAPI path set in environment variable `\x1b[1;34mOPENAPI_SPEC\x1b[0m`\n"
          : "evil\\x1b]0;pwned\\x07\\u009b... " "STOPPED                 " "Java                "
            "X                   " "https://apps.example\\x1b[8m/api.json        \n"
            "quiet                         " "UNKNOWN                 " "Unknown                        "
            "X                   " "No OpenAPI path set in environment variable `OPENAPI_SPEC`\n";
  const std::string table = AppsTable(apps, true);
  EXPECT_EQ(table, Header(true) + rows);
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

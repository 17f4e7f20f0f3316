/*
 * Builds the command table the way start-up does and checks what it produces. It compares each
 * command's rendered help with hand-written files for each locale and colour setting, checks the
 * definitions handed to the host, and checks the help template. buildTable is the only way these
 * tests change the table, and TearDown rebuilds it in English without colour so later tests start
 * from the default.
 */
#include "plugin/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/color_choice.hpp"
#include "support/test_files.hpp"

namespace plugin::commands {
namespace {

using cli::RenderCommandHelp;
using cli::SetCommandHelpTemplate;

using testsupport::TestData;

// Builds the table as start-up does, in the given locale and colour setting.
void buildTable(const char* locale, bool colour) {
  // Colour and locale must be set before InitCommandTable, because it reads them while making the
  // texts.
  testsupport::UseColors(colour);
  ASSERT_TRUE(plugin::i18n::UseLocale(locale).has_value());
  InitCommandTable();
  SetCommandHelpTemplate(COMMAND_HELP_TEMPLATE);
}

class CommandTableTest : public ::testing::Test {
 protected:
  void TearDown() override { buildTable("en_US", false); }
};

TEST_F(CommandTableTest, HelpOfEachCommandMatchesTheHandWrittenText) {
  struct Variant {
    const char* locale;
    bool colour;
    const char* suffix;
  };
  for (const Variant variant : {Variant{"en_US", false, ""}, Variant{"en_US", true, "_color"},
                                Variant{"pt_BR", false, "_pt_BR"}}) {
    buildTable(variant.locale, variant.colour);
    ASSERT_EQ(CLI_COMMANDS.size(), 3u);
    for (const auto& command : CLI_COMMANDS) {
      // For example, help/validate_color.txt holds validate's help in English with colour on.
      const std::string file = "help/" + command.Name + variant.suffix + ".txt";
      SCOPED_TRACE(file);
      const std::string expected = TestData(file);
      // Stops on an empty expected text rather than comparing the help with nothing.
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(RenderCommandHelp(command), expected);
    }
  }
}

TEST_F(CommandTableTest, TableFeedsTheMetadataCommands) {
  buildTable("en_US", false);
  EXPECT_EQ(NAMESPACE.Name, "sdk");
  const auto commands = GetPluginCommandDefinition();
  ASSERT_EQ(commands.size(), 3u);

  const char* const names[] = {"generate", "validate", "list"};
  const char* const usages[] = {
      "nimbra sdk generate OPENAPI_DOC_LOCATION|APP_NAME GENERATED_SDK_NAME --android|--swift --unzip --output",
      "nimbra sdk validate OPENAPI_DOC_LOCATION | APP_NAME",
      "nimbra sdk list SPACE",
  };
  // Each pair is a flag's name and whether it takes a value: only generate's output does, and
  // validate has no flags.
  const std::vector<std::vector<std::pair<std::string, bool>>> flags = {
      {{"android", false}, {"ios", false}, {"swift", false}, {"unzip", false}, {"output", true}},
      {},
      {{"url", false}},
  };
  // Definitions follow CLI_COMMANDS index by index, so description and flag texts are compared
  // with the table entry in the same position.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& command = commands[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(command.Namespace, "sdk");
    EXPECT_EQ(command.Name, names[i]);
    EXPECT_EQ(command.Alias, "");
    EXPECT_EQ(command.Usage, usages[i]);
    EXPECT_EQ(command.Description, CLI_COMMANDS[i].Description);
    // Made even when empty, so that the host sees [] rather than null.
    ASSERT_TRUE(command.Flags.has_value());
    ASSERT_EQ(command.Flags->size(), flags[i].size());
    for (std::size_t f = 0; f < flags[i].size(); ++f) {
      EXPECT_EQ((*command.Flags)[f].Name, flags[i][f].first);
      EXPECT_EQ((*command.Flags)[f].HasValue, flags[i][f].second);
      EXPECT_EQ((*command.Flags)[f].Description, CLI_COMMANDS[i].Flags[f].Usage);
    }
  }
  // The category equals the namespace name checked above.
  EXPECT_EQ(CLI_COMMANDS[0].ShortName, "");
  EXPECT_EQ(CLI_COMMANDS[0].Category, "sdk");
}

TEST_F(CommandTableTest, TextsFollowTheLocaleChosenAtStartUp) {
  buildTable("pt_BR", false);
  // OPÇÕES: is the options heading present in the template after a pt_BR build.
  EXPECT_NE(COMMAND_HELP_TEMPLATE.find("OPÇÕES:"), std::string::npos);
  buildTable("en_US", true);
  // Position 0 in rfind means the template must start with the coloured NAME heading and the name
  // and description placeholders.
  EXPECT_EQ(COMMAND_HELP_TEMPLATE.rfind("\33[1;34mNAME:\33[0m\n   {{.Name}} - {{.Description}}\n", 0), 0u);
  // The alias heading is never coloured.
  EXPECT_NE(COMMAND_HELP_TEMPLATE.find("\nALIAS:\n"), std::string::npos);
}

}  // namespace
}  // namespace plugin::commands

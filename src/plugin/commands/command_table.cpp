/*
 * Builds the plugin's command table at start-up: InitCommandTable translates every description and
 * usage text through T, fills in the flags' usage, builds CLI_COMMANDS from the three getters and
 * composes the coloured help template. The getters read the translated texts from this file's
 * globals, so called before InitCommandTable they give empty descriptions and usage texts.
 * GetPluginCommandDefinition turns the finished table into the host's metadata records, in table
 * order. The shared spinner lives in one function-local slot: InitCommandTable replaces whatever
 * is there, and uiSpinner creates a plain one when asked before that.
 */
#include "plugin/commands/command_table.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/screen.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/format.hpp"
#include "support/io.hpp"

namespace plugin::commands {

using plugin::i18n::T;

// The description stays empty until InitCommandTable sets it, translated; only the name "sdk" is
// fixed here.
kit::plugin::Namespace NAMESPACE{"sdk", ""};
std::vector<cli::CommandDefinition> CLI_COMMANDS;
std::string COMMAND_HELP_TEMPLATE;

// Each name is taken from kPlatforms by index (1 is android, 0 ios, 2 swift), so reordering
// kPlatforms changes which name each of these three flags carries; usage texts stay empty until
// InitCommandTable.
cli::FlagDefinition cmdGenerateFlagPlatformAndroid{std::string(kPlatforms[1].flag), "", cli::FlagKind::Bool};
cli::FlagDefinition cmdGenerateFlagPlatformIos{std::string(kPlatforms[0].flag), "", cli::FlagKind::Bool};
cli::FlagDefinition cmdGenerateFlagPlatformSwiftServer{std::string(kPlatforms[2].flag), "", cli::FlagKind::Bool};
cli::FlagDefinition cmdGenerateFlagUnzip{"unzip", "", cli::FlagKind::Bool};
cli::FlagDefinition cmdGenerateFlagOutput{"output", "", cli::FlagKind::String};
cli::FlagDefinition cmdListFlagURL{"url", "", cli::FlagKind::Bool};

namespace {

// Translated texts kept between InitCommandTable, which writes them, and the getters, which copy
// them; each is empty before start-up.
std::string cmdGenerateDescription;
std::string cmdGenerateUsageText;
std::string cmdValidateDescription;
std::string cmdValidateUsageText;
std::string cmdListDescription;
std::string cmdListUsageText;

// The one slot reached by both InitCommandTable and uiSpinner; it starts empty, and whatever sits
// in it is what every command turns.
std::unique_ptr<cli::Spinner>& spinnerSlot() {
  // Made after standard output's writer, so destroyed before it: a spinner still turning when
  // the program returns erases its frame on a live writer.
  static std::unique_ptr<cli::Spinner> spinner = (static_cast<void>(support::Stdout()), nullptr);
  return spinner;
}

constexpr kit::terminal::Color kHeadingColour = kit::terminal::kBlue;

}  // namespace

// Order matters here: every text is assigned before CLI_COMMANDS is built, because the getters
// copy the strings as they stand at that moment, and a text changed afterwards never reaches the
// table.
void InitCommandTable() {
  NAMESPACE.Description = T(
      "A Nimbra command line plugin to generate an SDK from an OpenAPI\n\t\t\t\t specification document or to "
      "validate an OpenAPI spec");
  cmdGenerateDescription = T(
      "Generates a mobile SDK from a given OpenAPI specification or Cloud\n\t Foundry application in the current "
      "space.");
  cmdGenerateUsageText = T(
      "\t\tOPENAPI_DOC_LOCATION  - is a raw OpenAPI specification.\n\t\t\t\t\tCan be a URL hosting a spec or local "
      "file path (absolute or prefixed with current directory './')\n\t\t\t\t\tCan be either json or "
      "yaml.\n\t\tAPP_NAME\t\t- is the name of an app running in your current space\n\t\t\t\t\thosting OpenAPI "
      "specification.\n\t\tGENERATED_SDK_NAME\t  - is the name of the generated SDK.");
  cmdGenerateFlagPlatformAndroid.Usage = T("When present, generates an SDK for the Android platform.");
  cmdGenerateFlagPlatformIos.Usage = T("When present, generates an SDK for the iOS / Swift platform.");
  cmdGenerateFlagPlatformSwiftServer.Usage = T("When present, generates an SDK for the Swift Server platform.");
  cmdGenerateFlagUnzip.Usage = T(
      "When present, unzips the sdk in the current directory or in\n\tthe directory specified by '--output' flag. "
      "Overwrites any\n\tfile with GENERATED_SDK_NAME.");
  cmdGenerateFlagOutput.Usage = T(
      "When present, defines the directory where the SDK file will\n\tbe saved. Overwrites any file with "
      "GENERATED_SDK_NAME.");
  cmdValidateDescription = T("Determines if an OpenAPI specification is valid for SDK generation");
  cmdValidateUsageText = T(
      "\t OPENAPI_DOC_LOCATION - is a raw OpenAPI specification (URL to spec or local file; json or yaml)\n\t "
      "APP_NAME  \t- is the name of an app running in your current space hosting\n\t\t\tOpenAPI spec.");
  cmdListDescription = T(
      "Lists apps in current space or in the space provided and\n\t validates the app's OpenAPI documentation "
      "located using\n\t the environment variable `OPENAPI_SPEC`");
  cmdListUsageText = T(
      "\t SPACE - defines another space within the current organization\n\t\t\t\t\t\tin which to search for apps");
  cmdListFlagURL.Usage = T("When present, displays the OpenAPI url for each app present");

  // The table's order (generate, validate, list) is also the order of the plugin metadata built
  // from it.
  CLI_COMMANDS = {
      getGenerateCommand(NAMESPACE.Name),
      getValidateCommand(NAMESPACE.Name),
      getListCommand(NAMESPACE.Name),
  };

  // The four headings are translated once and made bold in the heading colour; the placeholders
  // between them are left for filling in when one command's help is shown.
  const std::string name = T("NAME:");
  const std::string alias = T("ALIAS:");
  const std::string usage = T("USAGE:");
  const std::string options = T("OPTIONS:");
  COMMAND_HELP_TEMPLATE = kit::terminal::ColorizeBold(name, kHeadingColour) +
                          "\n   {{.Name}} - {{.Description}}\n{{with .ShortName}}\n" + alias +
                          "\n   {{.}}{{end}}\n\n" + kit::terminal::ColorizeBold(usage, kHeadingColour) +
                          "\n   {{.Usage}}\n{{with .UsageText}}\n{{.}}{{end}}\n\n{{with .Flags}}\n" +
                          kit::terminal::ColorizeBold(options, kHeadingColour) +
                          "\n   {{range .}}{{.}}\n   {{end}}{{end}}\n";

  auto& spinner = spinnerSlot();
  // A spinner already in the slot, whether from an earlier call or from uiSpinner, is stopped
  // before it is replaced.
  if (spinner) spinner->Stop();
  // Frames are coloured only on a terminal, whatever the user's colour setting says.
  spinner = std::make_unique<cli::Spinner>(std::vector<std::string>{"|", "/", "-", "\\"}, std::chrono::milliseconds(75),
                                      support::Stdout(), kit::terminal::TerminalSupportsColors(),
                                      [] { return kit::terminal::TerminalColumns(STDOUT_FILENO); });
}

cli::CommandDefinition getGenerateCommand(std::string_view namespaceName) {
  cli::CommandDefinition command;
  command.Name = "generate";
  command.Category = std::string(namespaceName);
  command.Description = cmdGenerateDescription;
  // With the namespace name "sdk" this gives "nimbra sdk generate OPENAPI_DOC_LOCATION|APP_NAME
  // GENERATED_SDK_NAME --android|--swift --unzip --output".
  command.Usage = support::Sprintf(
      "nimbra %v %v OPENAPI_DOC_LOCATION|APP_NAME GENERATED_SDK_NAME --android|--swift --unzip --output", namespaceName,
      command.Name);
  command.UsageText = cmdGenerateUsageText;
  // This order (android, ios, swift, unzip, output) is the order the help and the metadata list
  // the flags in; which platform wins is decided by kPlatforms, not by this list.
  command.Flags = {cmdGenerateFlagPlatformAndroid, cmdGenerateFlagPlatformIos, cmdGenerateFlagPlatformSwiftServer,
                   cmdGenerateFlagUnzip, cmdGenerateFlagOutput};
  return command;
}

cli::CommandDefinition getValidateCommand(std::string_view namespaceName) {
  cli::CommandDefinition command;
  command.Name = "validate";
  command.Category = std::string(namespaceName);
  command.Description = cmdValidateDescription;
  // validate takes no flags, so its Flags stay as default-constructed.
  command.Usage = support::Sprintf("nimbra %v %v OPENAPI_DOC_LOCATION | APP_NAME", namespaceName, command.Name);
  command.UsageText = cmdValidateUsageText;
  return command;
}

cli::CommandDefinition getListCommand(std::string_view namespaceName) {
  cli::CommandDefinition command;
  command.Name = "list";
  command.Category = std::string(namespaceName);
  command.Description = cmdListDescription;
  command.Usage = support::Sprintf("nimbra %v %v SPACE", namespaceName, command.Name);
  command.UsageText = cmdListUsageText;
  command.Flags = {cmdListFlagURL};
  return command;
}

std::vector<kit::plugin::Command> GetPluginCommandDefinition() {
  std::vector<kit::plugin::Command> commands;
  commands.reserve(CLI_COMMANDS.size());
  for (const auto& definition : CLI_COMMANDS) {
    kit::plugin::Command command;
    command.Namespace = definition.Category;
    command.Name = definition.Name;
    command.Alias = "";
    command.Description = definition.Description;
    command.Usage = definition.Usage;
    std::vector<kit::plugin::Flag> flags;  // made even when empty: the host sees [] rather than null
    for (const auto& flag : definition.Flags) {
      // The third field is true for every kind but Bool: of this plugin's flags only output takes
      // a value, while the platform flags, unzip and url are switches.
      flags.push_back({flag.Name, flag.Usage, flag.Kind != cli::FlagKind::Bool});
    }
    command.Flags = std::move(flags);
    commands.push_back(std::move(command));
  }
  return commands;
}

// Returns the slot's spinner, creating one first if start-up has not run yet.
cli::Spinner& uiSpinner() {
  auto& spinner = spinnerSlot();
  if (!spinner) {
    // Before start-up built the table: a spinner that draws plain frames.
    spinner = std::make_unique<cli::Spinner>(std::vector<std::string>{"|", "/", "-", "\\"},
                                        std::chrono::milliseconds(75), support::Stdout(), false);
  }
  // The reference holds only until InitCommandTable next replaces the slot's spinner.
  return *spinner;
}

}  // namespace plugin::commands

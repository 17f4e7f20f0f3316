#include "plugin/commands/generate.hpp"

#include <array>
#include <string_view>

#include "plugin/commands/command_helpers.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

using plugin::i18n::T;

void generate::Run(const Invocation& invocationContext) {
  const std::vector<std::string> args = beginCommand(invocationContext, *ui, "generate");

  if (const auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    failAndExit(*ui, loggedIn.error().message);
  }

  if (args.empty()) failWithUsage(invocationContext, *ui);

  // Several platform flags are no error: ios wins over android, android over swift.
  std::string platform;
  constexpr std::array<std::string_view, 3> kPrecedence{"ios", "android", "swift"};
  for (const auto flag : kPrecedence) {
    if (invocationContext.Bool(flag)) {
      platform = platforms.at(std::string(flag));
      break;
    }
  }
  if (platform.empty()) failWithUsage(invocationContext, *ui, {T("No platform flag provided")});

  // The generation itself continues here: SDK name, output directory, spinner, the kind of
  // location, the service requests, download and unzip.
}

}  // namespace plugin::commands

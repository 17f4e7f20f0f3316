#include "plugin/startup.hpp"

#include "kit/configuration/config_helpers.hpp"
#include "kit/terminal/colors.hpp"
#include "kit/trace/trace.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin {

void InitializeProgram() {
  kit::configuration::InitNimbraTmpDir();
  kit::trace::InitLogger();
  kit::terminal::InitColorSupport();
  plugin::i18n::Initialize();
  // The table translates its texts and colours its headings, so it comes last.
  commands::InitCommandTable();
}

}  // namespace plugin

#include "kit/configuration/core_config.hpp"
#include "plugin/i18n/detection/detector.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/i18n/locale.hpp"
#include "support/io.hpp"

namespace plugin::i18n {

void Initialize() {
  // The host's settings file is loaded for its locale alone: an unreadable or absent file, or
  // any other error in it, means "not chosen" here (a command run's own store reports it).
  const auto store = kit::configuration::NewCoreConfig([](const support::Error&) {});
  detection::SystemLocaleDetector detector;
  auto translator = Init(*store, detector);
  if (!translator) {
    support::Stderr().Write(translator.error().message + "\n");
    support::ExitProcess(2);
  }
  bindTranslator(std::move(*translator));
}

}  // namespace plugin::i18n

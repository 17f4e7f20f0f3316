#include "kit/configuration/core_config.hpp"
#include "plugin/i18n/detection/detector.hpp"
#include "plugin/i18n/i18n.hpp"
#include "plugin/i18n/locale.hpp"
#include "support/io.hpp"

namespace plugin::i18n {

void Initialize() {
  // Only the locale is read; an unreadable or absent settings file means "not chosen".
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

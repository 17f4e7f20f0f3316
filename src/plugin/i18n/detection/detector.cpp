/*
 * Turns the POSIX locale environment variables into language-region names and cuts such names down
 * to their language.
 */
#include "plugin/i18n/detection/detector.hpp"

#include <algorithm>
#include <cstdlib>

namespace plugin::i18n::detection {

std::string posixLocaleName(std::string_view value) {
  // language[_territory][.codeset][@modifier]
  const std::size_t at = value.find('@');
  // The modifier goes first, then the codeset: "sr_RS.UTF-8@latin" becomes "sr_RS", then "sr-RS".
  if (at != std::string_view::npos) value = value.substr(0, at);
  const std::size_t dot = value.find('.');
  if (dot != std::string_view::npos) value = value.substr(0, dot);
  if (value.empty() || value == "C" || value == "POSIX") return "";
  std::string name(value);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string languageOf(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string language(locale);
  // Either separator splits: "pt-BR" and "pt_BR" both give "pt".
  std::replace(language.begin(), language.end(), '-', '_');
  const std::size_t underscore = language.find('_');
  if (underscore != std::string::npos) language.resize(underscore);
  return language;
}

std::string SystemLocaleDetector::DetectLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even when it is "C" or "POSIX": the result is then ""
    // and later variables are not read.
    if (value != nullptr && *value != '\0') return posixLocaleName(value);
  }
  return "";
}

std::string SystemLocaleDetector::DetectLanguage() { return languageOf(DetectLocale()); }

}  // namespace plugin::i18n::detection

/*
 * Maps configured or detected locale names onto the built-in catalogue names and loads the chosen
 * catalogue from the embedded resources into a Translator.
 */
#include "plugin/i18n/locale.hpp"

#include "plugin/resources/resources.hpp"
#include "support/ascii.hpp"

namespace plugin::i18n {

std::string normailizeLocale(std::string_view name) {
  std::string out(name);
  const std::size_t dash = out.find('-');
  if (dash != std::string::npos) out[dash] = '_';
  return support::ToLowerAscii(out);
}

std::string supportedLocale(std::string_view name) {
  const std::string n = normailizeLocale(name);
  for (const std::string_view locale : SUPPORTED_LOCALES) {
    // Both sides are lower-cased, so "EN-us" normalizes to "en_us" and matches "en_US".
    if (support::ToLowerAscii(locale) == n) return std::string(locale);
  }
  if (n == "zh_cn" || n == "zh_sg") return "zh_Hans";
  if (n == "zh_hk" || n == "zh_tw") return "zh_Hant";
  return "";
}

std::string defaultLocaleForLang(std::string_view language) {
  if (language.empty()) return "";
  const std::string lang = support::ToLowerAscii(language);
  if (lang.size() != 2) return "";
  for (const std::string_view locale : SUPPORTED_LOCALES) {
    // Array order decides between locales of one language; "ja" gives "ja_JA".
    if (locale.substr(0, 2) == lang) return std::string(locale);
  }
  return "";
}

std::string chooseLocale(std::string_view configured, detection::Detector& detector) {
  // Not checked against SUPPORTED_LOCALES; an unknown name reaches the asset lookup as it is.
  if (!configured.empty()) return std::string(configured);
  std::string locale = supportedLocale(detector.DetectLocale());
  if (locale.empty()) locale = defaultLocaleForLang(detector.DetectLanguage());
  if (locale.empty()) locale = "en_US";
  return locale;
}

support::Expected<CatalogueTable> loadFromAsset(std::string_view locale) {
  // For "fr_FR" this is "plugin/i18n/resources/fr_FR.all.json", the same name that is also passed
  // to ReadCatalogue.
  const std::string name = std::string(resourcePath) + "/" + std::string(locale) + ".all.json";
  auto bytes = resources::Asset(name);
  if (!bytes) return std::unexpected(bytes.error());
  return ReadCatalogue(std::move(*bytes), name);
}

support::Expected<Translator> initWithLocale(std::string_view locale) {
  auto catalogue = loadFromAsset(locale);
  if (!catalogue) return std::unexpected(catalogue.error());
  return Translator(std::move(*catalogue));
}

}  // namespace plugin::i18n

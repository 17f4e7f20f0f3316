// Choosing the locale and loading its built-in catalogue.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "plugin/i18n/detection/detector.hpp"
#include "plugin/i18n/translator.hpp"
#include "support/error.hpp"

namespace plugin::i18n {

// The built-in locales; each is also the base name of a catalogue.
inline constexpr std::array<std::string_view, 10> SUPPORTED_LOCALES = {
    "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JA", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"};

// "plugin/i18n/resources": the folder part of the catalogues' asset names in the resource table
// (the files themselves are src/plugin/resources/catalogues).
inline constexpr std::string_view resourcePath = "plugin/i18n/resources";

// The first "-" (only) read as "_", then lower case: "zh-Hans-CN" gives "zh_hans-cn".
std::string normailizeLocale(std::string_view name);
// The built-in locale of that name ignoring case, zh_CN/zh_SG -> zh_Hans, zh_HK/zh_TW ->
// zh_Hant, else "".
std::string supportedLocale(std::string_view name);
// The first built-in locale of a two-letter language ("zh" gives zh_Hans), else "".
std::string defaultLocaleForLang(std::string_view language);

// The configured locale as stored when not empty; else the detected one when built in; else
// one for the detected language (asked only then); else "en_US".
std::string chooseLocale(std::string_view configured, detection::Detector& detector);

// Decompresses and parses the locale's catalogue ("<locale>.all.json").
support::Expected<CatalogueTable> loadFromAsset(std::string_view locale);
// The translate function over the locale's catalogue.
support::Expected<Translator> initWithLocale(std::string_view locale);

// Makes T translate with this translator from now on (start-up).
void bindTranslator(Translator translator);

// The translate function for the reader's configured locale (only Locale() is asked) or the
// detected one.
template <class ConfigReader>
support::Expected<Translator> Init(ConfigReader& reader, detection::Detector& detector) {
  return initWithLocale(chooseLocale(reader.Locale(), detector));
}

}  // namespace plugin::i18n

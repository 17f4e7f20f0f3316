// The operating system's locale for the current user.
#pragma once

#include <string>
#include <string_view>

namespace plugin::i18n::detection {

class Detector {
 public:
  virtual ~Detector() = default;
  // The language part of DetectLocale ("en" for "en-US"); "" when undeterminable.
  virtual std::string DetectLanguage() = 0;
  // A language-region name such as "en-US" or "zh-TW"; "" when undeterminable.
  virtual std::string DetectLocale() = 0;
};

// Reads the first non-empty of LC_ALL, LC_MESSAGES and LANG.
class SystemLocaleDetector final : public Detector {
 public:
  std::string DetectLanguage() override;
  std::string DetectLocale() override;
};

// A POSIX locale value as a language-region name: codeset and modifier dropped, "_" read as
// "-" ("fr_FR.UTF-8" gives "fr-FR"); "" for "", "C" and "POSIX".
std::string posixLocaleName(std::string_view value);
// The language of a locale name: before the first ".", "-" read as "_", before the first "_".
std::string languageOf(std::string_view locale);

}  // namespace plugin::i18n::detection

// Translation of messages. The English text of a message is also its identifier.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/value.hpp"

namespace plugin::i18n {

// Start-up: chooses the locale (configured, detected, by language, else en_US), loads its
// catalogue and binds T. A catalogue that cannot be loaded writes the error to standard error
// and ends the process with status 2.
void Initialize();

// Binds T to the catalogue of exactly this locale name (tests, embedding code). Not thread-safe:
// call before any other thread translates.
support::Status UseLocale(std::string_view locale);

// Translates the identifier, filling {{.Name}} placeholders from the values. Until Initialize
// or UseLocale binds it, T translates with the en_US catalogue.
std::string T(std::string_view id);
std::string T(std::string_view id, const support::Values& values);

// T for a message of this program that the built-in catalogues may not hold yet: where the chosen
// catalogue lacks the id, the English text with its placeholders filled (never the raw
// "{{.Name}}").
std::string TOrEnglish(std::string_view id, const support::Values& values);

}  // namespace plugin::i18n

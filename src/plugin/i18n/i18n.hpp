// Translation of messages. The English text of a message is also its identifier.
#pragma once

#include <string>
#include <string_view>

#include "support/value.hpp"

namespace plugin::i18n {

// Start-up: chooses the locale (configured, detected, by language, else en_US), loads its
// catalogue and binds T. A catalogue that cannot be loaded writes the error to standard error
// and ends the process with status 2.
void Initialize();

// Translates the identifier, filling {{.Name}} placeholders from the values.
std::string T(std::string_view id);
std::string T(std::string_view id, const support::Values& values);

}  // namespace plugin::i18n

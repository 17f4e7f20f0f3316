// Messages of this program that the built-in catalogues may not hold yet.
#pragma once

#include <string>
#include <string_view>

#include "support/value.hpp"

namespace plugin::commands {

// The translation of `id` with its placeholders filled; where the chosen catalogue lacks the id,
// the English text with its placeholders filled (never the raw "{{.Name}}").
std::string translateNew(std::string_view id, const support::Values& values);

}  // namespace plugin::commands

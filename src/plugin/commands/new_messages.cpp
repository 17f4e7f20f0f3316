/*
 * Translates a message id, and falls back to rendering the English id itself as a template.
 */
#include "plugin/commands/new_messages.hpp"

#include "plugin/i18n/i18n.hpp"
#include "support/text_template.hpp"

namespace plugin::commands {

std::string translateNew(std::string_view id, const support::Values& values) {
  std::string text = plugin::i18n::T(id, values);
  // An unchanged id means the catalogue lacks it; a failed render keeps that raw text.
  if (text != id) return text;
  auto rendered = support::RenderTemplate(id, support::Value(values));
  return rendered ? std::move(*rendered) : text;
}

}  // namespace plugin::commands

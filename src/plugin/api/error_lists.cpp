/*
 * Formats message lists and the service's parse errors as bracketed, escaped text.
 */
#include "plugin/api/error_lists.hpp"

#include "support/shown_text.hpp"

namespace plugin::api::detail {

std::string ErrorListText(const std::vector<std::string>& messages) {
  std::string text = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A single blank goes between entries and none at the ends, so two messages that ShownText
    // leaves as they are give "[first second]".
    if (i > 0) text += ' ';
    text += support::ShownText(messages[i]);
  }
  return text + "]";
}

std::string ParseErrorListText(const std::vector<models::ParseError>& errors) {
  std::vector<std::string> entries;
  entries.reserve(errors.size());
  for (const auto& e : errors) {
    // The fields are joined raw, and the escaping happens once, on the whole entry.
    entries.push_back("{" + e.Code + " " + e.Field + " " + e.Message + " " + e.Resource + "}");
  }
  return ErrorListText(entries);  // which shows the fields escaped
}

}  // namespace plugin::api::detail

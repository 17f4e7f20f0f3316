#include "plugin/i18n/translator.hpp"

#include <nlohmann/json.hpp>

#include "support/text_template.hpp"

namespace plugin::i18n {

support::Expected<Catalogue> ParseCatalogue(std::string_view document, std::string_view name) {
  const auto fail = [&](std::string_view why) {
    return support::Fail("Invalid message catalogue " + std::string(name) + ": " + std::string(why));
  };
  const nlohmann::json doc = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not well-formed JSON");
  if (!doc.is_array()) return fail("not a JSON array");
  Catalogue catalogue;
  for (const nlohmann::json& entry : doc) {
    if (!entry.is_object()) return fail("an entry is not an object");
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return fail("an entry has no string \"id\"");
    const auto translation = entry.find("translation");
    // Plural forms (objects) are not used by this program's messages.
    if (translation == entry.end() || !translation->is_string()) {
      return fail("the entry " + id->get<std::string>() + " has no string \"translation\"");
    }
    catalogue.insert_or_assign(id->get<std::string>(), translation->get<std::string>());
  }
  return catalogue;
}

Translator::Translator() : catalogue_(std::make_shared<const Catalogue>()) {}

Translator::Translator(Catalogue catalogue)
    : catalogue_(std::make_shared<const Catalogue>(std::move(catalogue))) {}

std::string Translator::operator()(std::string_view id) const { return translate(id, nullptr); }

std::string Translator::operator()(std::string_view id, const support::Values& values) const {
  return translate(id, &values);
}

std::string Translator::translate(std::string_view id, const support::Values* values) const {
  const auto entry = catalogue_->find(id);
  if (entry == catalogue_->end()) return std::string(id);
  const std::string& translation = entry->second;
  if (translation.empty()) return std::string(id);
  if (translation.find("{{") == std::string::npos) return translation;
  // Without values every placeholder reads a missing key of nothing: "<no value>".
  const support::Value dot = values != nullptr ? support::Value(*values) : support::Value();
  auto rendered = support::RenderTemplate(translation, dot);
  std::string text = rendered ? std::move(*rendered) : rendered.error().message;
  if (text.empty()) return std::string(id);
  return text;
}

}  // namespace plugin::i18n

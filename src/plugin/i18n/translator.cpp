/*
 * Implements Translator: both call operators go through translate, which looks the id up in the
 * shared table and renders a template only when the translation contains "{{".
 */
#include "plugin/i18n/translator.hpp"

#include "support/text_template.hpp"

namespace plugin::i18n {

Translator::Translator() : catalogue_(std::make_shared<const CatalogueTable>()) {}

// Copies of a Translator share this one const table through the shared_ptr.
Translator::Translator(CatalogueTable catalogue)
    : catalogue_(std::make_shared<const CatalogueTable>(std::move(catalogue))) {}

Translator::Translator(const Catalogue& catalogue) : Translator(CatalogueTable(catalogue)) {}

std::string Translator::operator()(std::string_view id) const { return translate(id, nullptr); }

std::string Translator::operator()(std::string_view id, const support::Values& values) const {
  return translate(id, &values);
}

std::string Translator::translate(std::string_view id, const support::Values* values) const {
  const auto translation = catalogue_->Find(id);
  // An empty translation counts as missing.
  if (!translation || translation->empty()) return std::string(id);
  if (translation->find("{{") == std::string_view::npos) return std::string(*translation);
  // Without values every placeholder reads a missing key of nothing: "<no value>".
  const support::Value dot = values != nullptr ? support::Value(*values) : support::Value();
  auto rendered = support::RenderTemplate(*translation, dot);
  std::string text = rendered ? std::move(*rendered) : rendered.error().message;
  // For example, a translation of just "{{.Name}}" with Name set to "" renders empty and yields
  // the id.
  if (text.empty()) return std::string(id);
  return text;
}

}  // namespace plugin::i18n

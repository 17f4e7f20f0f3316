/*
 * Holds the process-wide translator behind T: bindTranslator stores it in a function-local static,
 * and Current falls back to a lazily built en_US translator until one is bound.
 */
#include "plugin/i18n/i18n.hpp"

#include <memory>

#include "plugin/i18n/locale.hpp"
#include "support/text_template.hpp"

namespace plugin::i18n {
namespace {

// Bound once at start-up, read-only afterwards.
std::unique_ptr<const Translator>& Bound() {
  static std::unique_ptr<const Translator> bound;
  return bound;
}

const Translator& Current() {
  if (const auto& bound = Bound()) return *bound;
  // Code that translates before start-up has bound T (unit tests of other modules) gets English.
  static const Translator english = initWithLocale("en_US").value_or(Translator());
  return english;
}

}  // namespace

// The previous translator is destroyed here, so a reference from Current must not be kept across a
// rebinding.
void bindTranslator(Translator translator) { Bound() = std::make_unique<const Translator>(std::move(translator)); }

support::Status UseLocale(std::string_view locale) {
  auto translator = initWithLocale(locale);
  if (!translator) return std::unexpected(translator.error());
  bindTranslator(std::move(*translator));
  return {};
}

std::string T(std::string_view id) { return Current()(id); }

std::string T(std::string_view id, const support::Values& values) { return Current()(id, values); }

std::string TOrEnglish(std::string_view id, const support::Values& values) {
  std::string text = T(id, values);
  // An unchanged result means no usable translation, so the English id is rendered itself; if that
  // rendering fails the raw id comes back.
  if (text != id) return text;
  auto rendered = support::RenderTemplate(id, support::Value(values));
  return rendered ? std::move(*rendered) : text;
}

}  // namespace plugin::i18n

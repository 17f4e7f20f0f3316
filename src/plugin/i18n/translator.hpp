// A loaded message catalogue and the translate function bound to it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/value.hpp"

namespace plugin::i18n {

// Identifier -> translation.
using Catalogue = std::map<std::string, std::string, std::less<>>;

// Parses a catalogue document: a JSON array of objects whose members are all strings, among
// them "id" and "translation" (other members are ignored; a later entry with the same id wins).
// Anything else is an error naming the catalogue.
support::Expected<Catalogue> ParseCatalogue(std::string_view document, std::string_view name);

// Translates with one catalogue; cheap to copy, read-only, safe from any thread.
class Translator {
 public:
  Translator();  // an empty catalogue: every identifier comes back unchanged
  explicit Translator(Catalogue catalogue);

  // An unknown identifier comes back unchanged (placeholders too); a translation without "{{"
  // as it stands; otherwise {{.Name}} filled from the values ("<no value>" when missing), the
  // renderer's description when rendering fails, and the identifier when the result is empty.
  std::string operator()(std::string_view id) const;
  std::string operator()(std::string_view id, const support::Values& values) const;

 private:
  std::string translate(std::string_view id, const support::Values* values) const;
  std::shared_ptr<const Catalogue> catalogue_;
};

}  // namespace plugin::i18n

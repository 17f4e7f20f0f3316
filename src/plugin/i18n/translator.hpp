// The translate function bound to one loaded message catalogue.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plugin/i18n/catalogue.hpp"
#include "support/value.hpp"

namespace plugin::i18n {

// Translates with one catalogue; cheap to copy, read-only, safe from any thread.
class Translator {
 public:
  Translator();  // an empty catalogue: every identifier comes back unchanged
  explicit Translator(CatalogueTable catalogue);
  explicit Translator(const Catalogue& catalogue);

  // An unknown identifier comes back unchanged (placeholders too); a translation without "{{"
  // as it stands; otherwise {{.Name}} filled from the values ("<no value>" when missing), the
  // renderer's description when rendering fails, and the identifier when the result is empty.
  std::string operator()(std::string_view id) const;
  std::string operator()(std::string_view id, const support::Values& values) const;

 private:
  std::string translate(std::string_view id, const support::Values* values) const;
  std::shared_ptr<const CatalogueTable> catalogue_;
};

}  // namespace plugin::i18n

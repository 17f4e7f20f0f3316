// A message catalogue: its two forms and the reader of the catalogue document.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace plugin::i18n {

// Identifier -> translation: the form a catalogue is written in by hand (tests, tools).
using Catalogue = std::map<std::string, std::string, std::less<>>;

// A catalogue as start-up keeps it: every decoded identifier and translation in one text and
// an index sorted by identifier, so that loading one costs a few allocations, not two per entry.
class CatalogueTable {
 public:
  // Where a decoded string lies in the text.
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Entry {
    Span id;
    Span translation;
  };

  CatalogueTable() = default;
  // Entries in document order over `text`; of entries with the same id the last one is kept.
  CatalogueTable(std::string text, std::vector<Entry> entries);
  explicit CatalogueTable(const Catalogue& catalogue);

  // The translation of the identifier, nullopt when the catalogue lacks it.
  std::optional<std::string_view> Find(std::string_view id) const;
  std::size_t size() const { return entries_.size(); }
  Catalogue ToMap() const;

 private:
  std::string_view view(Span span) const { return std::string_view(text_).substr(span.offset, span.size); }

  std::string text_;
  std::vector<Entry> entries_;  // ascending by id, each id once
};

// Reads a catalogue document: a JSON array of objects whose members are all strings, among them
// "id" and "translation" (other members are ignored; a later entry with the same id wins). The
// strings are decoded in the document's own bytes, which the table then keeps. Anything else is
// an error naming the catalogue.
support::Expected<CatalogueTable> ReadCatalogue(std::string document, std::string_view name);

// The same reader, giving the catalogue as a map.
support::Expected<Catalogue> ParseCatalogue(std::string_view document, std::string_view name);

}  // namespace plugin::i18n

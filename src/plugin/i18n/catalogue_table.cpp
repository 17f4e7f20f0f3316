/*
 * Keeps a message catalogue as one text buffer plus entries whose spans point at each id and
 * translation in it, kept ascending by id so Find can binary-search.
 */
#include <algorithm>

#include "plugin/i18n/catalogue.hpp"

namespace plugin::i18n {

CatalogueTable::CatalogueTable(std::string text, std::vector<Entry> entries)
    : text_(std::move(text)), entries_(std::move(entries)) {
  const auto idLess = [this](const Entry& a, const Entry& b) { return view(a.id) < view(b.id); };
  // The built-in catalogues are stored in ascending order of their ids: nothing to do then.
  const auto unordered = std::adjacent_find(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
    return !idLess(a, b);
  });
  if (unordered == entries_.end()) return;
  // Stable, so equal ids keep document order: ids x(1), y, x(2) sort to x(1), x(2), y and the loop
  // keeps x(2); dropped entries' text stays in text_.
  std::stable_sort(entries_.begin(), entries_.end(), idLess);
  // Of a run of equal ids the last in document order stands.
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && view(entries_[i].id) == view(entries_[i + 1].id)) continue;
    kept.push_back(entries_[i]);
  }
  entries_ = std::move(kept);
}

CatalogueTable::CatalogueTable(const Catalogue& catalogue) {
  std::size_t size = 0;
  for (const auto& [id, translation] : catalogue) size += id.size() + translation.size();
  text_.reserve(size);
  entries_.reserve(catalogue.size());
  const auto append = [this](const std::string& part) {
    const Span span{text_.size(), part.size()};
    text_ += part;
    return span;
  };
  // Entries take the catalogue's iteration order, which Find's binary search needs to be ascending
  // by id.
  for (const auto& [id, translation] : catalogue) {
    const Span idSpan = append(id);
    entries_.push_back(Entry{idSpan, append(translation)});
  }
}

std::optional<std::string_view> CatalogueTable::Find(std::string_view id) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                      [this](const Entry& entry, std::string_view key) { return view(entry.id) < key; });
  // lower_bound gives the first id not less than the key, so equality must still be checked.
  if (found == entries_.end() || view(found->id) != id) return std::nullopt;
  return view(found->translation);
}

Catalogue CatalogueTable::ToMap() const {
  Catalogue catalogue;
  for (const Entry& entry : entries_) {
    catalogue.emplace_hint(catalogue.end(), std::string(view(entry.id)), std::string(view(entry.translation)));
  }
  return catalogue;
}

}  // namespace plugin::i18n

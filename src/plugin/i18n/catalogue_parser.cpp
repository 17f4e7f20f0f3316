// A reader for exactly the catalogue format: a JSON array of objects whose members are strings.
// Start-up reads one catalogue in every run, the metadata handshake included, so this reader
// decodes each string in place in the document it was given and allocates nothing per entry.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>

#include "plugin/i18n/catalogue.hpp"
#include "support/ascii.hpp"
#include "support/json.hpp"

namespace plugin::i18n {
namespace {

using Span = CatalogueTable::Span;

constexpr bool EndsPlainRun(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// The position of the first quote, backslash or control character at or after `from` (the
// text's size when there is none). Catalogue strings are long runs of plain text: where SSE2 is
// at hand (every x86-64), sixteen bytes are tested at once.
std::size_t EndOfPlainRun(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  for (; from + 16 <= text.size(); from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    // A byte is a control character when the unsigned minimum with 0x1F leaves it unchanged.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk);
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  while (from < text.size() && !EndsPlainRun(text[from])) ++from;
  return from;
}

class CatalogueReader {
 public:
  explicit CatalogueReader(std::string& text) : text_(text) {}

  // Fills the entries in document order; on failure returns false and leaves why() set.
  bool Read(std::vector<CatalogueTable::Entry>& entries) {
    skipSpace();
    if (!consume('[')) return fail("not a JSON array");
    skipSpace();
    if (!consume(']')) {
      for (;;) {
        if (!readEntry(entries)) return false;
        skipSpace();
        if (consume(']')) break;
        if (!consume(',')) return fail("expected ',' or ']' after an entry");
      }
    }
    skipSpace();
    if (pos_ != text_.size()) return fail("text after the closing bracket");
    return true;
  }

  std::string why() const { return why_ + " at byte " + std::to_string(pos_); }

 private:
  bool readEntry(std::vector<CatalogueTable::Entry>& entries) {
    skipSpace();
    if (!consume('{')) return fail("an entry is not an object");
    Span id, translation, key, value;
    bool hasId = false, hasTranslation = false;
    skipSpace();
    if (!consume('}')) {
      for (;;) {
        skipSpace();
        if (!readString(key)) return false;
        skipSpace();
        if (!consume(':')) return fail("expected ':' after a member name");
        skipSpace();
        if (!readString(value)) return fail("a member of an entry is not a string");
        const std::string_view name = view(key);
        if (name == "id") {
          id = value;
          hasId = true;
        } else if (name == "translation") {
          translation = value;
          hasTranslation = true;
        }
        skipSpace();
        if (consume('}')) break;
        if (!consume(',')) return fail("expected ',' or '}' in an entry");
      }
    }
    if (!hasId) return fail("an entry has no string \"id\"");
    if (!hasTranslation) return fail("the entry " + std::string(view(id)) + " has no string \"translation\"");
    entries.push_back(CatalogueTable::Entry{id, translation});
    return true;
  }

  // Reads the string at the reading position and writes its decoded bytes over it, from its
  // first character on: an escape is never shorter than what it stands for, so the writing
  // never overtakes the reading, and the strings read before stay where they are.
  bool readString(Span& out) {
    if (!consume('"')) return fail("expected a string");
    char* const bytes = text_.data();
    const std::size_t start = pos_;
    std::size_t end = pos_;  // end of the decoded bytes
    for (;;) {
      const std::size_t stop = EndOfPlainRun(text_, pos_);
      if (end != pos_) std::memmove(bytes + end, bytes + pos_, stop - pos_);
      end += stop - pos_;
      pos_ = stop;
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') {
        out = Span{start, end - start};
        return true;
      }
      if (c != '\\') return fail("control character in a string");
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char letter = text_[pos_++];
      if (const auto escaped = support::json::ShortEscape(letter)) {
        bytes[end++] = *escaped;
        continue;
      }
      if (letter != 'u') return fail("invalid escape in a string");
      std::string rune;  // at most four bytes: held without allocating
      if (auto appended = support::json::AppendUnicodeEscape(text_, pos_, rune); !appended) {
        pos_ = appended.error();
        return fail(pos_ >= text_.size() ? "short \\u escape" : "invalid \\u escape");
      }
      std::memcpy(bytes + end, rune.data(), rune.size());
      end += rune.size();
    }
  }

  std::string_view view(Span span) const { return std::string_view(text_).substr(span.offset, span.size); }

  void skipSpace() {
    while (pos_ < text_.size() && support::IsAsciiSpace(text_[pos_])) ++pos_;
  }

  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }

  std::string& text_;
  std::size_t pos_ = 0;
  std::string why_;
};

}  // namespace

support::Expected<CatalogueTable> ReadCatalogue(std::string document, std::string_view name) {
  std::vector<CatalogueTable::Entry> entries;
  // A built-in catalogue takes some 150 bytes an entry: the index is allocated once.
  entries.reserve(document.size() / 96 + 1);
  CatalogueReader reader(document);
  if (!reader.Read(entries)) {
    return support::Fail("Invalid message catalogue " + std::string(name) + ": " + reader.why());
  }
  return CatalogueTable(std::move(document), std::move(entries));
}

support::Expected<Catalogue> ParseCatalogue(std::string_view document, std::string_view name) {
  auto table = ReadCatalogue(std::string(document), name);
  if (!table) return std::unexpected(table.error());
  return table->ToMap();
}

}  // namespace plugin::i18n

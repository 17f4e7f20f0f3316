// A reader for exactly the catalogue format: a JSON array of objects whose members are strings.
// Start-up parses one catalogue in every run, the metadata handshake included; this reader does
// it in a fraction of the time a general JSON DOM takes.
#include "plugin/i18n/translator.hpp"
#include "support/ascii.hpp"
#include "support/json.hpp"

namespace plugin::i18n {
namespace {

class CatalogueReader {
 public:
  explicit CatalogueReader(std::string_view text) : text_(text) {}

  // Fills the catalogue; on failure returns false and leaves why() set.
  bool Read(Catalogue& catalogue) {
    skipSpace();
    if (!consume('[')) return fail("not a JSON array");
    skipSpace();
    if (!consume(']')) {
      for (;;) {
        if (!readEntry(catalogue)) return false;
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
  bool readEntry(Catalogue& catalogue) {
    skipSpace();
    if (!consume('{')) return fail("an entry is not an object");
    std::string id, translation, key, value;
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
        if (key == "id") {
          id = std::move(value);
          hasId = true;
        } else if (key == "translation") {
          translation = std::move(value);
          hasTranslation = true;
        }
        skipSpace();
        if (consume('}')) break;
        if (!consume(',')) return fail("expected ',' or '}' in an entry");
      }
    }
    if (!hasId) return fail("an entry has no string \"id\"");
    if (!hasTranslation) return fail("the entry " + id + " has no string \"translation\"");
    catalogue.insert_or_assign(std::move(id), std::move(translation));
    return true;
  }

  bool readString(std::string& out) {
    out.clear();
    if (!consume('"')) return fail("expected a string");
    for (;;) {
      // Copy the plain run up to the next quote, backslash or control character at once.
      std::size_t end = pos_;
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
             static_cast<unsigned char>(text_[end]) >= 0x20) {
        ++end;
      }
      out.append(text_, pos_, end - pos_);
      pos_ = end;
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return fail("control character in a string");
      if (pos_ >= text_.size()) return fail("unterminated string");
      const char letter = text_[pos_++];
      if (const auto escaped = support::json::ShortEscape(letter)) {
        out += *escaped;
      } else if (letter != 'u') {
        return fail("invalid escape in a string");
      } else if (auto appended = support::json::AppendUnicodeEscape(text_, pos_, out); !appended) {
        pos_ = appended.error();
        return fail(pos_ >= text_.size() ? "short \\u escape" : "invalid \\u escape");
      }
    }
  }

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

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string why_;
};

}  // namespace

support::Expected<Catalogue> ParseCatalogue(std::string_view document, std::string_view name) {
  Catalogue catalogue;
  CatalogueReader reader(document);
  if (!reader.Read(catalogue)) {
    return support::Fail("Invalid message catalogue " + std::string(name) + ": " + reader.why());
  }
  return catalogue;
}

}  // namespace plugin::i18n

// A reader for exactly the catalogue format: a JSON array of objects whose members are strings.
// Start-up parses one catalogue in every run, the metadata handshake included; this reader does
// it in a fraction of the time a general JSON DOM takes.
#include <cstdint>

#include "plugin/i18n/translator.hpp"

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
      switch (text_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!readHex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            const std::size_t next = pos_;
            if (text_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              if (!readHex4(low)) return false;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // A lone half of a surrogate pair reads as the replacement character; an escape
              // after it is a character of its own.
              code = 0xFFFD;
              pos_ = next;
            }
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = 0xFFFD;
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return fail("invalid escape in a string");
      }
    }
  }

  bool readHex4(std::uint32_t& code) {
    if (pos_ + 4 > text_.size()) return fail("short \\u escape");
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid \\u escape");
      }
    }
    return true;
  }

  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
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

/*
 * Quotes text in Go's %q style, decoding it rune by rune with DecodeRune. Quotes and backslashes
 * get a backslash. Printable runes are copied, or with asciiOnly only those below 0x80. The rest
 * get short escapes or hex escapes, and invalid bytes become \xNN.
 */
#include "support/quote.hpp"

#include "support/utf8.hpp"

namespace support {
namespace {

std::string QuoteWith(std::string_view text, bool asciiOnly) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const detail::Rune r = detail::DecodeRune(text, i);
    // Writes the low `digits` hex digits of value, most significant first, in lowercase.
    const auto hex = [&](char32_t value, int digits) {
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
    };
    if (!r.valid) {
      out += "\\x";
      hex(static_cast<unsigned char>(text[i]), 2);
    } else if (r.value == '"' || r.value == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.value));
    } else if (detail::IsPrintable(r.value) && (!asciiOnly || r.value < 0x80)) {
      out.append(text.substr(i, r.size));
    } else {
      switch (r.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.value < 0x20 || r.value == 0x7F) {
            out += "\\x";
            hex(r.value, 2);
          } else if (r.value < 0x10000) {
            out += "\\u";
            hex(r.value, 4);
          } else {
            out += "\\U";
            hex(r.value, 8);
          }
      }
    }
    i += r.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string Quote(std::string_view text) { return QuoteWith(text, false); }

std::string QuoteASCII(std::string_view text) { return QuoteWith(text, true); }

}  // namespace support

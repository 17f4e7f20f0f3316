/*
 * Escapes control characters so that outside text cannot steer a terminal. Bytes below 0x80 are
 * checked one at a time, and anything from 0x80 up is decoded as UTF-8 to tell a C1 control apart
 * from an invalid byte.
 */
#include "support/shown_text.hpp"

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

void AppendEscape(std::string& out, std::string_view lead, unsigned value) {
  out += lead;
  AppendHexByte(out, static_cast<unsigned char>(value));
}

bool IsC0OrDelete(unsigned char byte) { return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F; }

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (IsC0OrDelete(byte)) {
        AppendEscape(shown, "\\x", byte);
      } else {
        shown += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const auto rune = detail::DecodeRune(text, at);
    if (rune.valid && rune.value <= 0x9F) {
      AppendEscape(shown, "\\u00", static_cast<unsigned>(rune.value));
    } else if (!rune.valid && byte <= 0x9F) {
      AppendEscape(shown, "\\x", byte);
    } else {
      shown.append(text.substr(at, rune.size));
    }
    at += rune.size;
  }
  return shown;
}

}  // namespace support

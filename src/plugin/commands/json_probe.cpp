#include "plugin/commands/json_probe.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "support/ascii.hpp"

namespace plugin::commands {
namespace {

// A strict JSON grammar over bytes that says yes only where the full parser surely agrees; it
// says no to anything else, errors included, and leaves the verdict to the full parser then.
class QuickCheck {
 public:
  explicit QuickCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool SurelyValid() {
    // Nesting lives in `open`, not on the call stack: no depth of brackets can exhaust it.
    std::string open;
    SkipSpace();
    for (;;) {
      // A value is expected here.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        SkipSpace();
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;  // an empty collection is a whole value
        } else {
          open.push_back(c);
          if (c == '{' && !Key()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: a comma and the next member, the collection's end, or the text's end.
      for (;;) {
        SkipSpace();
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const char inside = open.back();
        if (*p_ == ',') {
          ++p_;
          SkipSpace();
          if (inside == '{' && !Key()) return false;
          break;
        }
        if (*p_ != (inside == '{' ? '}' : ']')) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member's name and its colon, leaving the position at the value.
  bool Key() {
    if (p_ == end_ || *p_ != '"' || !String()) return false;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    SkipSpace();
    return true;
  }

  bool Scalar() {
    switch (*p_) {
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Only numbers a double surely holds: at most 100 digits before the point and 2 in the
  // exponent, so that the full parser's conversion never overflows to infinity.
  bool Number() {
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ == end_ || !support::IsAsciiDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && support::IsAsciiDigit(*p_)) ++p_;
    }
    if (p_ - digits > 100) return false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !support::IsAsciiDigit(*p_)) return false;
      while (p_ != end_ && support::IsAsciiDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exponent = p_;
      while (p_ != end_ && support::IsAsciiDigit(*p_)) ++p_;
      if (p_ == exponent || p_ - exponent > 2) return false;
    }
    return true;
  }

  static bool Continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
  }

  // From the opening quote past the closing one. Control characters and malformed UTF-8 are
  // errors; \u escapes of surrogates are left to the full parser, which pairs them.
  bool String() {
    ++p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape()) return false;
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      if (!Utf8()) return false;
    }
    return false;
  }

  bool Escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - p_ < 6) return false;
    unsigned code = 0;
    for (int i = 2; i < 6; ++i) {
      const char h = p_[i];
      const int digit = support::HexDigitValue(h);
      if (digit < 0) return false;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no surrogates,
  // nothing past U+10FFFF).
  bool Utf8() {
    const auto at = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const std::ptrdiff_t left = end_ - p_;
    const unsigned char lead = at(0);
    std::ptrdiff_t size = 0;
    bool ok = false;
    if (lead >= 0xC2 && lead <= 0xDF) {
      size = 2;
      ok = left >= 2 && Continuation(at(1));
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      size = 3;
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      ok = left >= 3 && Continuation(at(1), low, high) && Continuation(at(2));
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      size = 4;
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      ok = left >= 4 && Continuation(at(1), low, high) && Continuation(at(2)) && Continuation(at(3));
    }
    if (!ok) return false;
    p_ += size;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool ParsesAsJson(std::string_view text) {
  // The full parser is a SAX parse that keeps no tree; it runs only when the quick pass is unsure.
  return QuickCheck(text).SurelyValid() || nlohmann::json::accept(text);
}

}  // namespace plugin::commands

// A JSON reader with the host platform's error wording. Nesting is kept on an explicit stack,
// so hostile input cannot exhaust the call stack; invalid UTF-8 inside strings becomes U+FFFD.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/ascii.hpp"
#include "support/format.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace support::json {
namespace {

// Nesting limit checked before each '{' or '[' is opened: with this many containers already open,
// the next one fails with "exceeded max depth", so at most 10000 containers are ever open at once.
constexpr std::size_t kMaxDepth = 10000;

// 'x' as the platform shows an offending byte: bytes above 0x7F as the Latin-1 character.
std::string QuoteChar(unsigned char c) {
  // The single quote is written as '\'' and the double quote bare, because Quote would backslash
  // the double quote and leave the single one bare.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  // The byte is taken as a code point, so a byte above 0x7F becomes its Latin-1 character in UTF-8
  // before quoting.
  support::detail::AppendRune(utf8, c);
  const std::string quoted = support::Quote(utf8);
  // Quote's surrounding double quotes are cut off and single quotes put on instead, so a newline
  // byte gives '\n' and a NUL byte gives '\x00'.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Whether a well-formed numeral that no double can hold is too small rather than too large: its
// first significant digit, moved by the exponent, stands right of the decimal point.
// ("0.000…1" is tiny without an exponent, "1000…0e-10" is huge with a negative one.)
bool BelowDoubleRange(std::string_view numeral) {
  // The sign does not change which side of the range the value lies on.
  if (numeral.starts_with('-')) numeral.remove_prefix(1);
  const std::size_t e = numeral.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = numeral.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Clamping each step at 2^40 keeps the accumulation from overflowing int64 however long the
    // exponent's digit string is.
    constexpr std::int64_t kBeyondAnyInput = std::int64_t{1} << 40;  // no numeral has this many digits
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kBeyondAnyInput);
    if (negative) exponent = -exponent;
  }
  // Without an exponent, e is npos and the mantissa is the whole numeral.
  const std::string_view mantissa = numeral.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  // Decimal exponent of the first significant digit; a numeral out of range has one.
  std::int64_t magnitude = 0;
  // With a nonzero digit before the point, the first one's power of ten is the count of digits
  // from it to the point, less one: "00123" has lead 2 and size 5, giving 2.
  if (const std::size_t lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
    magnitude = static_cast<std::int64_t>(whole.size() - lead) - 1;
  } else if (point != std::string_view::npos) {
    // Otherwise the first nonzero fraction digit decides: "0.001" has its first nonzero digit at
    // offset 2 of "001", giving -3.
    magnitude = -static_cast<std::int64_t>(mantissa.substr(point + 1).find_first_not_of('0')) - 1;
  }
  // "1e-400" gives 0 - 400 < 0 (tiny, read as zero); "0.5e400" gives -1 + 400 = 399 (huge, read as
  // infinity).
  return magnitude + exponent < 0;
}

// Reads one JSON document into J without recursion. The stack holds one Frame per open container.
// A finished value is attached to the container on top of the stack, or becomes the result when
// none is open. When a budget is given, each string, container header and container growth is
// charged to it, and running out fails with TooLarge.
template <class J>
class Parser {
 public:
  // With no budget, Take and TakeText always succeed, so TooLarge, which reads the budget's limit,
  // is only reached with a budget.
  explicit Parser(std::string_view text, detail::MemoryBudget* budget = nullptr) : text_(text), budget_(budget) {}

  Expected<J> Run() {
    // kValueOrArrayEnd and kKeyOrObjectEnd hold just after '[' and '{', where the closing bracket
    // is allowed. kValue and kKey hold after a comma, where it is not, which rejects "[1,]" and
    // "{\"a\":1,}".
    enum class State { kValue, kValueOrArrayEnd, kKeyOrObjectEnd, kKey, kColon, kAfterValue };
    State state = State::kValue;
    J result;
    for (;;) {
      // Blanks are skipped before every token, including before the end of input.
      SkipBlanks();
      if (state == State::kAfterValue) {
        // With no open container the document is finished; only blanks may follow it.
        if (stack_.empty()) {
          if (at_ < text_.size()) return Invalid("after top-level value");
          return result;
        }
        // A container is still open, so running out of input here is a truncated document.
        if (at_ >= text_.size()) return EndOfInput();
        const char c = text_[at_];
        Frame& top = stack_.back();
        if (top.isObject) {
          if (c == ',') {
            ++at_;
            state = State::kKey;
          } else if (c == '}') {
            ++at_;
            // Close pops the container and attaches it to its parent or to the result. That
            // container is itself a finished value, so the state stays kAfterValue.
            if (!Close(result)) return TooLarge();
          } else {
            return Invalid("after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++at_;
            state = State::kValue;
          } else if (c == ']') {
            ++at_;
            if (!Close(result)) return TooLarge();
          } else {
            return Invalid("after array element");
          }
        }
        continue;
      }
      if (at_ >= text_.size()) return EndOfInput();
      const char c = text_[at_];
      if (state == State::kKeyOrObjectEnd || state == State::kKey) {
        // An object may close only right after '{'; after a comma a key must follow.
        if (c == '}' && state == State::kKeyOrObjectEnd) {
          ++at_;
          if (!Close(result)) return TooLarge();
          state = State::kAfterValue;
          continue;
        }
        if (c != '"') return Invalid("looking for beginning of object key string");
        auto key = ReadString();
        if (!key) return std::unexpected(key.error());
        // The key is charged as text when it is read, ahead of the member it will name.
        if (!TakeText(key->size())) return TooLarge();  // the key's copy in the member
        // The key waits in the frame until its value is attached by Attach.
        stack_.back().key = std::move(*key);
        state = State::kColon;
        continue;
      }
      if (state == State::kColon) {
        if (c != ':') return Invalid("after object key");
        ++at_;
        state = State::kValue;
        continue;
      }
      // A value begins here.
      if (c == ']' && state == State::kValueOrArrayEnd) {
        ++at_;
        if (!Close(result)) return TooLarge();
        state = State::kAfterValue;
        continue;
      }
      if (c == '{' || c == '[') {
        // The limit is checked before the bracket is consumed or anything is charged.
        if (stack_.size() >= kMaxDepth) return Fail("exceeded max depth");
        ++at_;
        const bool isObject = c == '{';
        // Each new container is charged the size of its empty array or object representation; its
        // elements are charged later by Attach as it grows.
        if (!Take(isObject ? sizeof(typename J::object_t) : sizeof(typename J::array_t))) return TooLarge();
        stack_.push_back(Frame{isObject ? J::object() : J::array(), {}, isObject});
        state = isObject ? State::kKeyOrObjectEnd : State::kValueOrArrayEnd;
        continue;
      }
      Expected<J> scalar = ReadScalar();
      if (!scalar) return scalar;
      if (scalar->is_string()) {
        const auto& text = scalar->template get_ref<const std::string&>();
        // A string value is charged for its string object and for its buffer's capacity, not only
        // its length.
        if (!Take(sizeof(std::string)) || !TakeText(text.capacity())) return TooLarge();
      }
      if (!Attach(std::move(*scalar), result)) return TooLarge();
      state = State::kAfterValue;
    }
  }

 private:
  // One open container: the value being built, the pending member key (used only in objects), and
  // which bracket closes it.
  struct Frame {
    J value;
    std::string key;  // of the member being read, in an object
    bool isObject;
  };

  void SkipBlanks() {
    while (at_ < text_.size() && IsAsciiSpace(text_[at_])) ++at_;
  }

  // Callers only use this while at_ is inside the text, since it quotes the byte there: "invalid
  // character 'x' after top-level value".
  std::unexpected<Error> Invalid(std::string_view context) const {
    return Fail("invalid character " + QuoteChar(static_cast<unsigned char>(text_[at_])) + " " +
                std::string(context));
  }
  static std::unexpected<Error> EndOfInput() { return Fail("unexpected end of JSON input"); }

  bool Take(std::size_t bytes) { return budget_ == nullptr || budget_->Take(bytes); }
  bool TakeText(std::size_t size) { return budget_ == nullptr || budget_->TakeText(size); }
  std::unexpected<Error> TooLarge() const {
    return std::unexpected(detail::TooLargeToDecode(text_.size(), budget_->Limit()));
  }

  // The members of a container as one allocation: its capacity and the size of one element.
  static std::pair<std::size_t, std::size_t> Slots(J& container) {
    // An array's elements live in one vector, so its charge is capacity × sizeof(J).
    if (container.is_array()) {
      return {container.template get_ref<typename J::array_t&>().capacity(), sizeof(J)};
    }
    // ordered_json keeps its members in a vector as well, so an object's charge is capacity × pair
    // size.
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      return {container.template get_ref<typename J::object_t&>().capacity(),
              sizeof(typename J::object_t::value_type)};
    } else {
      return {0, 0};  // a tree of nodes, counted one member at a time
    }
  }

  // A finished value goes into its container, or becomes the document; false when the
  // container's growth does not fit the budget.
  bool Attach(J value, J& result) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    J& container = stack_.back().value;
    const auto [before, size] = Slots(container);
    if (stack_.back().isObject) {
      // For node-based objects (size 0 from Slots) each insertion is charged one map node instead.
      if (size == 0 && !Take(detail::MapNodeSize<J>())) return false;
      container[stack_.back().key] = std::move(value);  // a repeated key: the last one wins
    } else {
      container.push_back(std::move(value));
    }
    // Only a reallocation changes the charge: growing from capacity 4 to 8 with 16-byte elements
    // gives back 64 bytes and takes 128.
    const std::size_t after = Slots(container).first;
    if (after != before && budget_ != nullptr) {
      if (before > 0) budget_->Give(before * size);
      return Take(after * size);
    }
    return true;
  }

  bool Close(J& result) {
    // The value is moved out before pop_back destroys the frame holding it.
    J value = std::move(stack_.back().value);
    stack_.pop_back();
    return Attach(std::move(value), result);
  }

  // Run calls this only with at_ inside the text, so the first byte can be read unchecked.
  Expected<J> ReadScalar() {
    const char c = text_[at_];
    if (c == '"') {
      auto s = ReadString();
      if (!s) return std::unexpected(s.error());
      return J(std::move(*s));
    }
    if (c == '-' || IsAsciiDigit(c)) return ReadNumber();
    if (c == 't') return ReadLiteral("true", J(true));
    if (c == 'f') return ReadLiteral("false", J(false));
    if (c == 'n') return ReadLiteral("null", J(nullptr));
    return Invalid("looking for beginning of value");
  }

  // Each byte of the word is checked at the cursor. "tru" at the end gives EndOfInput, and "trux"
  // gives "invalid character 'x' in literal true (expecting 'e')".
  Expected<J> ReadLiteral(std::string_view word, J value) {
    for (std::size_t i = 0; i < word.size(); ++i, ++at_) {
      if (at_ >= text_.size()) return EndOfInput();
      if (text_[at_] != word[i]) {
        return Invalid("in literal " + std::string(word) + " (expecting " +
                       QuoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    return value;
  }

  bool Digit() const { return at_ < text_.size() && IsAsciiDigit(text_[at_]); }

  // Scans the JSON number grammar, then converts the scanned text.
  Expected<J> ReadNumber() {
    const std::size_t start = at_;
    bool integral = true;
    if (text_[at_] == '-') {
      ++at_;
      if (at_ >= text_.size()) return EndOfInput();
      if (!Digit()) return Invalid("in numeric literal");
    }
    // A leading 0 takes no more digits, so in "0123" the number ends after 0 and "123" then fails
    // in kAfterValue.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (Digit()) ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      integral = false;
      ++at_;
      if (at_ >= text_.size()) return EndOfInput();
      if (!Digit()) return Invalid("after decimal point in numeric literal");
      while (Digit()) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integral = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size()) return EndOfInput();
      if (!Digit()) return Invalid("in exponent of numeric literal");
      while (Digit()) ++at_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // Integers are tried as int64, then as uint64 when not negative. For example,
    // 18446744073709551615 becomes uint64, while one more falls through to double.
    if (integral) {
      std::int64_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc()) return J(i);
      std::uint64_t u = 0;
      if (*first != '-' && std::from_chars(first, last, u).ec == std::errc()) return J(u);
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    // from_chars reports values too large or too small for a double as out of range.
    // BelowDoubleRange then picks zero or infinity.
    if (r.ec == std::errc::result_out_of_range) {
      // beyond the range of a double: the platform cannot hold it either; keep the order of magnitude
      d = BelowDoubleRange(text_.substr(start, at_ - start)) ? 0.0 : std::numeric_limits<double>::infinity();
      if (*first == '-') d = -d;
    }
    return J(d);
  }

  // Called with at_ on the opening quote; returns the decoded text with at_ past the closing
  // quote.
  Expected<std::string> ReadString() {
    ++at_;  // opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) return EndOfInput();
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      // Raw control bytes must be escaped inside strings.
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        ++at_;
        if (at_ >= text_.size()) return EndOfInput();
        // When ShortEscape yields a byte for the escape letter, that byte is appended in its
        // place.
        if (const auto escaped = ShortEscape(text_[at_])) {
          out.push_back(*escaped);
          ++at_;
          continue;
        }
        if (text_[at_] != 'u') return Invalid("in string escape code");
        ++at_;
        // On failure the error holds the offset of the first missing or non-hex digit. It counts
        // as end of input when that offset is past the text.
        if (auto appended = AppendUnicodeEscape(text_, at_, out); !appended) {
          at_ = appended.error();
          if (at_ >= text_.size()) return EndOfInput();
          return Invalid("in \\u hexadecimal character escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      // A byte of 0x80 or above starts a UTF-8 sequence. A valid one is copied as is, an invalid
      // one becomes U+FFFD, and either way at_ moves on by the size DecodeRune gives.
      const support::detail::Rune r = support::detail::DecodeRune(text_, at_);
      if (r.valid) {
        out.append(text_.substr(at_, r.size));
      } else {
        support::detail::AppendRune(out, 0xFFFD);
      }
      at_ += r.size;
    }
  }

  // A view of the caller's text, not a copy; the text must outlive the parser.
  std::string_view text_;
  detail::MemoryBudget* budget_;
  std::size_t at_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

// No budget: memory use is not limited.
Expected<nlohmann::json> Parse(std::string_view text) { return Parser<nlohmann::json>(text).Run(); }

namespace {

// Four hexadecimal digits from text[at], `at` moved past each one read.
std::expected<char32_t, std::size_t> ReadHex4(std::string_view text, std::size_t& at) {
  // At each step, at is past the digits read so far, so on failure the error is the offset of the
  // bad digit or the text's end; "12G4" fails at 'G'.
  char32_t value = 0;
  for (int k = 0; k < 4; ++k, ++at) {
    const int digit = at < text.size() ? HexDigitValue(text[at]) : -1;
    if (digit < 0) return std::unexpected(at);
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

}  // namespace

std::expected<void, std::size_t> AppendUnicodeEscape(std::string_view text, std::size_t& at, std::string& out) {
  const auto unit = ReadHex4(text, at);
  if (!unit) return std::unexpected(unit.error());
  char32_t rune = *unit;
  if (rune >= 0xD800 && rune < 0xDC00) {
    rune = 0xFFFD;
    if (text.substr(at, 2) == "\\u") {
      std::size_t next = at + 2;
      const auto low = ReadHex4(text, next);
      // A malformed second escape fails the whole escape, even though the first was well formed.
      if (!low) return std::unexpected(low.error());
      if (*low >= 0xDC00 && *low < 0xE000) {
        rune = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        // When the second escape is not a low surrogate, at stays before it and it is read later
        // as an escape of its own.
        at = next;
      }
    }
  } else if (rune >= 0xDC00 && rune < 0xE000) {
    rune = 0xFFFD;
  }
  support::detail::AppendRune(out, rune);
  return {};
}

namespace detail {

// Same parser on ordered_json, which keeps members in document order, charging memory to the given
// budget.
Expected<nlohmann::ordered_json> ParseOrdered(std::string_view text, MemoryBudget* budget) {
  return Parser<nlohmann::ordered_json>(text, budget).Run();
}

Error TooLargeToDecode(std::size_t size, std::size_t limit) {
  return Error("json: too large to decode: a " + std::to_string(size) + "-byte document may take at most " +
               std::to_string(limit) + " bytes of memory");
}

}  // namespace detail

}  // namespace support::json

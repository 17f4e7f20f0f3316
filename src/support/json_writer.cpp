#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "support/ascii.hpp"
#include "support/json.hpp"
#include "support/number_text.hpp"
#include "support/utf8.hpp"

namespace support::json {
namespace {

// For each byte, whether it is copied as it stands: ASCII from the blank on, other than the quote
// and the backslash (and, with `html`, other than "<", ">" and "&"). Bytes from 0x80 on are
// looked at rune by rune.
constexpr std::array<bool, 256> PlainBytes(bool html) {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
  }
  return plain;
}
constexpr std::array<bool, 256> kPlain = PlainBytes(false);
constexpr std::array<bool, 256> kPlainEscapingHTML = PlainBytes(true);

void AppendQuoted(std::string& out, std::string_view text, bool escapeHTML) {
  const std::array<bool, 256>& plain = escapeHTML ? kPlainEscapingHTML : kPlain;
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(text.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          AppendHexByte(out, c);
      }
      start = ++i;
      continue;
    }
    const support::detail::Rune r = support::detail::DecodeRune(text, i);
    if (!r.valid || r.value == 0x2028 || r.value == 0x2029) {
      out.append(text.substr(start, i - start));
      out += !r.valid ? "\\ufffd" : (r.value == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(text.substr(start));
  out.push_back('"');
}

}  // namespace

std::string Quote(std::string_view text, bool escapeHTML) {
  std::string out;
  AppendQuoted(out, text, escapeHTML);
  return out;
}

Writer::Writer(WriteOptions options) : options_(options) {}

// Separators and indentation before a value or a key. Containers on the stack are 'o'/'a'
// while empty and 'O'/'A' once they hold something.
void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  char& top = stack_.back();
  if (top == 'O' || top == 'A') out_.push_back(',');
  top = (top == 'o' || top == 'O') ? 'O' : 'A';
  if (options_.indent) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < stack_.size(); ++i) out_.append(options_.indentUnit);
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back('o');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back('a');
}

void Writer::EndObject() { closeContainer('O', '}'); }

void Writer::EndArray() { closeContainer('A', ']'); }

// `filled` is the stack mark of a container that got a value; only such a one closes on a line
// of its own when indenting.
void Writer::closeContainer(char filled, char bracket) {
  const bool onOwnLine = !stack_.empty() && stack_.back() == filled && options_.indent;
  if (!stack_.empty()) stack_.pop_back();
  if (onOwnLine) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < stack_.size(); ++i) out_.append(options_.indentUnit);
  }
  out_.push_back(bracket);
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key, options_.escapeHTML);
  out_ += options_.indent ? ": " : ":";
  afterKey_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text, options_.escapeHTML);
}

void Writer::Int(std::int64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
}

void Writer::Uint(std::uint64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
}

void Writer::Double(double d) {
  BeforeValue();
  if (!std::isfinite(d)) {
    out_ += "null";  // JSON has no text for NaN or the infinities
    return;
  }
  if (std::signbit(d)) out_.push_back('-');
  const double magnitude = std::fabs(d);
  const support::detail::Decimal digits = support::detail::ShortestDecimal(magnitude);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // "1e-07" is written "1e-7"; positive exponents here always have two digits
    out_ += support::detail::ExponentText(digits, -1, 1);
  } else {
    out_ += support::detail::FixedText(digits, -1);
  }
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

// Nesting is followed on an explicit stack, as the reader does: a document as deep as the reader
// accepts is written back without a call per level.
void Writer::Json(const nlohmann::json& value) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* pending = &value;
  for (;;) {
    if (pending != nullptr) {
      const nlohmann::json& v = *pending;
      pending = nullptr;
      switch (v.type()) {
        case nlohmann::json::value_t::object:
          BeginObject();
          open.push_back(Open{&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::array:
          BeginArray();
          open.push_back(Open{&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::string:
          String(v.get_ref<const std::string&>());
          break;
        case nlohmann::json::value_t::boolean:
          Bool(v.get<bool>());
          break;
        case nlohmann::json::value_t::number_integer:
          Int(v.get<std::int64_t>());
          break;
        case nlohmann::json::value_t::number_unsigned:
          Uint(v.get<std::uint64_t>());
          break;
        case nlohmann::json::value_t::number_float:
          Double(v.get<double>());
          break;
        default:
          Null();
      }
    }
    if (open.empty()) return;
    Open& top = open.back();
    const bool isObject = top.container->is_object();
    if (top.next == top.container->cend()) {
      if (isObject) {
        EndObject();
      } else {
        EndArray();
      }
      open.pop_back();
      continue;
    }
    if (isObject) Key(top.next.key());
    pending = &*top.next;
    ++top.next;
  }
}

}  // namespace support::json

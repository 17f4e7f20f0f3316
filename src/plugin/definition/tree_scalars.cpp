/*
 * Builds scalar nodes that point into existing text, and reads plain scalars by the YAML 1.2 core
 * schema. CoreKind picks a test from the first character; IsCoreFloat, IsJsonNumber and
 * AppendYamlNumberAsJson all share one decimal splitter, SplitCoreDecimal, which fills
 * DecimalParts. Octal and hex values become exact decimal text through AppendDecimal. That text
 * goes to the JSON writer, which emits YAML numbers in JSON form.
 */
#include "plugin/definition/tree_scalars.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <vector>

#include "support/ascii.hpp"

namespace plugin::definition {

// Sizes are 32-bit; the reader refuses texts of 4 GiB and more, so only a tree built by hand can
// reach this.
std::uint32_t NodeSize(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("a tree node too large");
  return static_cast<std::uint32_t>(size);
}

Node* MakeTreeScalar(Arena& arena, NodeKind kind, TreeFormat origin, std::string_view text) {
  // The size is checked before the arena hands out a node, so an oversized text throws with no
  // node allocated.
  const std::uint32_t size = NodeSize(text.size());
  Node* node = arena.NewNode();
  node->kind = kind;
  node->origin = origin;
  node->size = size;
  // Only the pointer and size are kept, so the text must stay alive as long as the node.
  node->data = text.data();
  return node;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The YAML 1.2 core schema's plain scalars.

using support::IsAsciiDigit;
using support::IsHexDigit;

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

template <class Predicate>
bool AllOf(std::string_view text, Predicate predicate) {
  // An empty run is never all digits, so a bare sign such as `+` is not an integer.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

}  // namespace

bool IsCoreNull(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

namespace {

}  // namespace

bool IsCoreBool(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}


bool IsCoreInt(std::string_view t) {
  // No sign is allowed before `0o` or `0x`: `-0x1` drops its sign, then fails as a decimal because
  // `x` is no digit.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o') return AllOf(t.substr(2), IsOctalDigit);
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') return AllOf(t.substr(2), IsHexDigit);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return AllOf(t, IsAsciiDigit);
}

namespace {

bool IsInfinityOrNan(std::string_view t) {
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t == ".inf" || t == ".Inf" || t == ".INF";
}

// A decimal number of the core schema, taken apart: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
struct DecimalParts {
  bool negative = false;
  bool dot = false;
  std::string_view integer;
  std::string_view fraction;
  std::string_view exponent;  // with its `e` or `E`
};

bool SplitCoreDecimal(std::string_view t, DecimalParts& parts) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  // The sign is consumed either way, but only `-` marks the parts as negative.
  if (i < n && (t[i] == '-' || t[i] == '+')) parts.negative = t[i++] == '-';
  std::size_t start = i;
  while (i < n && IsAsciiDigit(t[i])) ++i;
  parts.integer = t.substr(start, i - start);
  if (i < n && t[i] == '.') {
    parts.dot = true;
    start = ++i;
    while (i < n && IsAsciiDigit(t[i])) ++i;
    parts.fraction = t.substr(start, i - start);
  }
  // A digit is needed on one side of the dot: `1.` and `.5` split, but `.` and `+` do not.
  if (parts.integer.empty() && parts.fraction.empty()) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    start = i++;
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < n && IsAsciiDigit(t[i])) ++i;
    // An exponent needs digits, so `1e` and `1e+` are rejected rather than read as `1`.
    if (i == digits) return false;
    parts.exponent = t.substr(start, i - start);
  }
  return i == n;
}

}  // namespace

bool IsCoreFloat(std::string_view t) {
  DecimalParts parts;
  return SplitCoreDecimal(t, parts) || IsInfinityOrNan(t);
}


NodeKind CoreKind(std::string_view t) {
  if (t.empty()) return NodeKind::Null;
  // Text starting with `.` is never an integer, so `.5`, `.inf` and `.nan` reach the float test.
  switch (t[0]) {  // most strings are told apart by their first character
    case '~': case 'n': case 'N': return IsCoreNull(t) ? NodeKind::Null : NodeKind::String;
    case 't': case 'T': case 'f': case 'F': return IsCoreBool(t) ? NodeKind::Boolean : NodeKind::String;
    case '-': case '+': case '.': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (IsCoreInt(t)) return NodeKind::Integer;
      return IsCoreFloat(t) ? NodeKind::Float : NodeKind::String;
    default: return NodeKind::String;
  }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers into JSON.

// Digits in base 8 or 16 (no sign, any length) as decimal digits.
void AppendDecimal(std::string_view digits, unsigned base, std::string& out) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // Fifteen hex digits make 60 bits and twenty-one octal digits make 63, so either fits a uint64
  // after leading zeros are stripped.
  if (digits.size() <= (base == 16 ? 15U : 21U)) {  // fits 64 bits
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, static_cast<int>(base));
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
    return;
  }
  constexpr std::uint32_t kLimb = 1000000000;  // nine decimal digits per limb, least significant first
  std::vector<std::uint32_t> limbs{0};
  for (const char c : digits) {
    // `c | 0x20` lowercases a hex letter, so `F` and `f` both give 15.
    std::uint64_t carry = IsAsciiDigit(c) ? static_cast<std::uint64_t>(c - '0')
                                          : static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
    for (std::uint32_t& limb : limbs) {
      // Each digit multiplies the whole number by the base, limb by limb, and the overflow carries
      // into the next limb.
      const std::uint64_t value = static_cast<std::uint64_t>(limb) * base + carry;
      limb = static_cast<std::uint32_t>(value % kLimb);
      carry = value / kLimb;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  // The top limb is written bare and each lower one is padded to nine digits: limbs {5, 1} give
  // `1000000005`.
  out += std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i > 0; --i) {
    const std::string part = std::to_string(limbs[i - 1]);
    out.append(9 - part.size(), '0');
    out += part;
  }
}

}  // namespace

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool IsJsonNumber(std::string_view t) {
  DecimalParts parts;
  // JSON allows no `+` sign and no bare leading dot, so `+1` and `.5` are refused.
  if (t.starts_with('+') || !SplitCoreDecimal(t, parts) || parts.integer.empty()) return false;
  // A leading zero is allowed only alone: `0.5` passes, `01` does not.
  if (parts.integer.size() > 1 && parts.integer[0] == '0') return false;
  return !parts.dot || !parts.fraction.empty();
}


// JSON's form of a YAML core-schema number, appended; false when JSON has none (`.inf`, `.nan`).
bool AppendYamlNumberAsJson(std::string_view text, std::string& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    const bool hex = text[1] == 'x';
    const std::string_view digits = text.substr(2);
    // Nothing is appended before this check, so a false return leaves `out` untouched.
    if (!(hex ? AllOf(digits, IsHexDigit) : AllOf(digits, IsOctalDigit))) return false;
    AppendDecimal(digits, hex ? 16 : 8, out);
    return true;
  }
  DecimalParts parts;
  // `.inf` and `.nan` have no digits, so they fail here before anything is written.
  if (!SplitCoreDecimal(text, parts)) return false;
  if (parts.negative) out += '-';
  std::string_view integer = parts.integer;
  while (integer.size() > 1 && integer[0] == '0') integer.remove_prefix(1);
  // An empty integer part becomes `0`: `+.5` is written `0.5`.
  if (integer.empty()) integer = "0";
  out += integer;
  if (parts.dot) {
    out += '.';
    // A trailing dot gets a zero, because JSON needs a digit after it: `1.` becomes `1.0`.
    out += parts.fraction.empty() ? std::string_view("0") : parts.fraction;
  }
  out += parts.exponent;
  return true;
}


}  // namespace plugin::definition

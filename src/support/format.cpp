/*
 * Implements printf-style formatting over support::Value arguments. SprintfValues scans the
 * format, copies literal text, parses each directive into a Spec, and hands one argument at a time
 * to a Printer. Printer::Arg dispatches on the value's kind to Text, Integer or Float, and
 * recurses into lists, maps and records with a greater depth. Every piece of output goes through
 * Pad, which justifies by rune count. Printer only holds a reference to the caller's output
 * string, so each entry point keeps its string and its Printer together in one call.
 */
#include "support/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/ascii.hpp"
#include "support/number_text.hpp"
#include "support/utf8.hpp"

namespace support {
namespace {

// Bounds widths and precisions. ParseNumber stops adding digits once the value reaches this, so a
// parsed number stays below ten times it, and IntFromArg rejects argument values beyond it in
// either sign.
constexpr int kMaxWidth = 1000000;

// One parsed directive. A default-constructed Spec means a plain %v with no flags, which is what
// Sprint, Sprintln and the EXTRA listing use.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  char32_t verb = 'v';
};

void AppendVerb(std::string& out, char32_t verb) { detail::AppendRune(out, verb); }

// Width counts runes, not bytes: "é" is one rune in two bytes, so at width 3 it gets two fill
// characters. Zero fill goes before the whole text, so a caller with a sign either clears zero or
// writes the sign first.
void Pad(std::string& out, std::string_view text, const Spec& spec) {
  const std::size_t n = detail::RuneCount(text);
  const std::size_t width = spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width);
  if (n >= width) {
    out.append(text);
    return;
  }
  const std::size_t fill = width - n;
  if (spec.minus) {
    out.append(text);
    out.append(fill, ' ');
  } else {
    out.append(fill, spec.zero ? '0' : ' ');
    out.append(text);
  }
}

// Precision counts runes here: "héllo" with precision 2 gives "hé", three bytes. A negative
// precision keeps the whole text.
std::string Truncate(std::string_view text, int precision) {
  if (precision < 0) return std::string(text);
  std::size_t i = 0;
  for (int k = 0; k < precision && i < text.size(); ++k) i += detail::DecodeRune(text, i).size;
  return std::string(text.substr(0, i));
}

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  // One argument with one verb; depth > 0 inside lists, maps and records.
  void Arg(const Value& value, const Spec& spec, int depth) {
    // %T names the type only at the top level; inside a list, map or record the verb 'T' reaches
    // the element handlers like any other verb.
    if (spec.verb == 'T' && depth == 0) {
      Spec s = spec;
      Pad(out_, Truncate(value.TypeName(), spec.precision), s);
      return;
    }
    if (value.IsNil()) {
      // Nil prints as <nil> for %v and for every nested element; another verb at the top gives
      // "%!d(<nil>)".
      if (spec.verb == 'v' || depth > 0) {
        Pad(out_, "<nil>", spec);
      } else {
        BadVerb(value, spec);
      }
      return;
    }
    if (const auto* s = value.AsString()) return Text(*s, value, spec);
    if (const auto* e = value.AsError()) return Text(e->message, value, spec);
    if (const auto* b = value.AsBool()) {
      if (spec.verb == 'v' || spec.verb == 't') return Pad(out_, *b ? "true" : "false", spec);
      return BadVerb(value, spec);
    }
    if (const auto* i = value.AsInt()) {
      // The magnitude is negated in unsigned arithmetic, so the most negative int64 gives 2^63
      // instead of overflowing a signed negation.
      const bool negative = *i < 0;
      const std::uint64_t magnitude =
          negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
      return Integer(magnitude, negative, value, spec);
    }
    if (const auto* u = value.AsUint()) return Integer(*u, false, value, spec);
    if (const auto* d = value.AsDouble()) return Float(*d, value, spec);
    // Each element is formatted with the same Spec, so "%5d" pads every element; an empty list
    // prints "[]".
    if (const auto* l = value.AsList()) {
      out_.push_back('[');
      for (std::size_t k = 0; k < l->size(); ++k) {
        if (k > 0) out_.push_back(' ');
        Arg((*l)[k], spec, depth + 1);
      }
      out_.push_back(']');
      return;
    }
    if (const auto* m = value.AsMap()) {
      out_ += "map[";
      bool first = true;
      for (const auto& [key, element] : *m) {
        if (!first) out_.push_back(' ');
        first = false;
        Arg(Value(key), spec, depth + 1);
        out_.push_back(':');
        Arg(element, spec, depth + 1);
      }
      out_.push_back(']');
      return;
    }
    if (const auto* r = value.AsRecord()) {
      out_.push_back('{');
      for (std::size_t k = 0; k < r->fields.size(); ++k) {
        if (k > 0) out_.push_back(' ');
        Arg(r->fields[k], spec, depth + 1);
      }
      out_.push_back('}');
      return;
    }
  }

  // "%!d(string=x)": the verb did not fit the value.
  void BadVerb(const Value& value, const Spec& spec) {
    // The value is shown again with %v but keeps its flags, width and precision. Sprintf("%d",
    // "x") gives "%!d(string=x)".
    out_ += "%!";
    AppendVerb(out_, spec.verb);
    out_.push_back('(');
    if (value.IsNil()) {
      out_ += "<nil>";
    } else {
      out_ += value.TypeName();
      out_.push_back('=');
      Spec v = spec;
      v.verb = 'v';
      if (const auto* e = value.AsError()) {
        // the platform shows the error's inner record here, not its message
        Pad(out_, "&{" + e->message + "}", v);
      } else {
        Arg(value, v, 0);
      }
    }
    out_.push_back(')');
  }

 private:
  // Returns nothing itself, so its callers can "return Text(...)" from Arg.
  void Text(const std::string& text, const Value& value, const Spec& spec) {
    switch (spec.verb) {
      case 'v':
      case 's':
        return Pad(out_, Truncate(text, spec.precision), spec);
      case 'q': {
        const std::string shown = Truncate(text, spec.precision);
        return Pad(out_, spec.plus ? QuoteASCII(shown) : Quote(shown), spec);
      }
      case 'x':
      case 'X': {
        const char* digits = spec.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        std::string hex;
        // For %x the precision counts bytes, not runes as it does for %s and %q. "hi" gives
        // "6869".
        const std::string shown = spec.precision < 0 ? text : text.substr(0, static_cast<std::size_t>(spec.precision));
        for (const unsigned char c : shown) {
          hex.push_back(digits[c >> 4]);
          hex.push_back(digits[c & 0xF]);
        }
        return Pad(out_, hex, spec);
      }
      default:
        return BadVerb(value, spec);
    }
  }

  void Integer(std::uint64_t magnitude, bool negative, const Value& value, const Spec& spec) {
    unsigned base = 10;
    const char* digitSet = "0123456789abcdef";
    switch (spec.verb) {
      case 'v':
      case 'd':
        break;
      case 'x':
        base = 16;
        break;
      case 'X':
        base = 16;
        digitSet = "0123456789ABCDEF";
        break;
      case 'o':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      default:
        return BadVerb(value, spec);
    }
    // "%+v" means field names elsewhere, never a sign
    const bool plus = spec.plus && spec.verb != 'v';
    int precision = spec.precision;
    // A zero value with precision 0 prints no digits, only the width in blanks: "%3.0d" of 0 gives
    // three blanks.
    if (precision == 0 && magnitude == 0) {
      out_.append(spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0, ' ');
      return;
    }
    // The zero flag becomes a precision of the width less one place for a sign. For "%05d" of -42
    // the precision is 4, the digits become "0042", and the result is "-0042".
    if (precision < 0 && spec.zero && spec.width > 0) {
      precision = spec.width;
      if (negative || plus || spec.space) --precision;
    }
    std::string digits;
    do {
      digits.insert(digits.begin(), digitSet[magnitude % base]);
      magnitude /= base;
    } while (magnitude != 0);
    while (static_cast<int>(digits.size()) < precision) digits.insert(digits.begin(), '0');
    if (spec.sharp && base == 16) digits.insert(0, spec.verb == 'x' ? "0x" : "0X");
    // The octal prefix is added only when no leading zero is already there, so zero-filled digits
    // get none.
    if (spec.sharp && base == 8 && digits[0] != '0') digits.insert(digits.begin(), '0');
    if (negative) {
      digits.insert(digits.begin(), '-');
    } else if (plus) {
      digits.insert(digits.begin(), '+');
    } else if (spec.space) {
      digits.insert(digits.begin(), ' ');
    }
    Spec padding = spec;
    padding.zero = false;  // zeros, when asked for, are already in place
    Pad(out_, digits, padding);
  }

  void Float(double d, const Value& value, const Spec& spec) {
    std::string text;
    // signbit makes -0.0 print with a minus sign. NaN never gets one from the value.
    const bool negative = std::signbit(d) && !std::isnan(d);
    const double magnitude = std::fabs(d);
    switch (spec.verb) {
      case 'v':
        text = detail::GeneralText(magnitude, spec.precision, detail::kShortestExponentLimit);
        break;
      case 'g':
      case 'G':
        text = detail::GeneralText(magnitude, spec.precision, 6);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
        if (std::isnan(d) || std::isinf(d)) {
          text = detail::GeneralText(magnitude, -1, 6);
        } else {
          const int precision = spec.precision < 0 ? 6 : spec.precision;
          if (spec.verb == 'f' || spec.verb == 'F') {
            // Fixed notation of the largest double has about 309 integer digits, and precision
            // adds the fraction digits; the extra 400 bytes cover the integer part, the point and
            // the sign room.
            std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
            const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                         std::chars_format::fixed, precision);
            text.assign(buffer.data(), r.ptr);
          } else {
            // Asks for precision + 1 significant digits: one before the point and precision after
            // it.
            text = detail::ExponentText(detail::RoundedDecimal(magnitude, precision + 1), precision, 2);
          }
        }
        break;
      default:
        return BadVerb(value, spec);
    }
    if (spec.verb == 'E' || spec.verb == 'G') {
      for (char& c : text) {
        if (c == 'e') c = 'E';
      }
    }
    if (!text.empty() && text[0] == '+') text.erase(0, 1);  // "+Inf" from the magnitude
    const bool special = std::isnan(d) || std::isinf(d);
    std::string sign;
    if (negative) {
      sign = "-";
    } else if (spec.plus && spec.verb != 'v') {
      sign = "+";
    } else if (spec.space) {
      sign = " ";
    } else if (std::isinf(d)) {
      sign = "+";
    }
    // NaN and infinities are padded with blanks, never zeros.
    if (special) {
      Spec padding = spec;
      padding.zero = false;
      return Pad(out_, sign + text, padding);
    }
    // The sign is written before the zero fill, and the width shrinks by the sign's length:
    // "%08.2f" of -3.5 gives "-0003.50".
    if (spec.zero && !spec.minus && spec.width > 0) {
      out_ += sign;
      Spec padding = spec;
      padding.width = spec.width - static_cast<int>(sign.size());
      return Pad(out_, text, padding);
    }
    Pad(out_, sign + text, spec);
  }

  std::string& out_;
};

// Reads a decimal number for a width or precision.
int ParseNumber(std::string_view format, std::size_t& i, bool& present) {
  int n = 0;
  present = false;
  while (i < format.size() && IsAsciiDigit(format[i])) {
    if (n < kMaxWidth) n = n * 10 + (format[i] - '0');
    present = true;
    ++i;
  }
  return n;
}

// Width or precision taken from an integer argument ("%*d").
bool IntFromArg(std::span<const Value> args, std::size_t& argNum, int& n) {
  // The argument is consumed even when it has the wrong type or is out of range, so later
  // directives still take the arguments meant for them. With no argument left, nothing is
  // consumed.
  if (argNum >= args.size()) return false;
  const Value& v = args[argNum];
  bool ok = false;
  if (const auto* i = v.AsInt()) {
    ok = *i >= -kMaxWidth && *i <= kMaxWidth;
    n = static_cast<int>(*i);
  } else if (const auto* u = v.AsUint()) {
    ok = *u <= static_cast<std::uint64_t>(kMaxWidth);
    n = static_cast<int>(*u);
  }
  ++argNum;
  return ok;
}

}  // namespace

std::string SprintfValues(std::string_view format, std::span<const Value> args) {
  std::string out;
  Printer printer(out);
  std::size_t argNum = 0;
  std::size_t i = 0;
  const std::size_t end = format.size();
  while (i < end) {
    const std::size_t start = i;
    while (i < end && format[i] != '%') ++i;
    out.append(format.substr(start, i - start));
    if (i >= end) break;
    ++i;  // the '%'
    Spec spec;
    // '0' after '-' is ignored, and '-' clears an earlier '0', so left justification never pads
    // with zeros.
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        spec.sharp = true;
      } else if (c == '0') {
        spec.zero = !spec.minus;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == '-') {
        spec.minus = true;
        spec.zero = false;
      } else if (c == ' ') {
        spec.space = true;
      } else {
        break;
      }
    }
    if (i < end && format[i] == '*') {
      ++i;
      int n = 0;
      if (!IntFromArg(args, argNum, n)) {
        out += "%!(BADWIDTH)";
      } else {
        // A negative width from an argument means left justification at its magnitude: "%*d" with
        // -4 acts as "%-4d".
        if (n < 0) {
          spec.minus = true;
          spec.zero = false;
          n = -n;
        }
        spec.width = n;
      }
    } else {
      bool present = false;
      const int n = ParseNumber(format, i, present);
      if (present) spec.width = n;
    }
    if (i < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        int n = 0;
        if (!IntFromArg(args, argNum, n)) {
          out += "%!(BADPREC)";
        } else if (n >= 0) {
          spec.precision = n;
        }
      } else {
        bool present = false;
        // A '.' with no digits gives precision 0, so "%.f" prints no fraction digits.
        spec.precision = ParseNumber(format, i, present);
      }
    }
    // The format ended after '%' and its flags, width or precision. Nothing more is read.
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is decoded as one UTF-8 rune, so a multibyte verb still ends exactly one directive
    // and is echoed whole in the markers.
    const detail::Rune verb = detail::DecodeRune(format, i);
    i += verb.size;
    spec.verb = verb.value;
    // "%%" consumes no argument, and any flags or width before it are ignored.
    if (spec.verb == '%') {
      out.push_back('%');
    } else if (argNum >= args.size()) {
      out += "%!";
      AppendVerb(out, spec.verb);
      out += "(MISSING)";
    } else {
      printer.Arg(args[argNum++], spec, 0);
    }
  }
  // Leftover arguments are listed as type=value with a default Spec, or as <nil>, separated by ",
  // ".
  if (argNum < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argNum; k < args.size(); ++k) {
      if (k > argNum) out += ", ";
      if (args[k].IsNil()) {
        out += "<nil>";
      } else {
        out += args[k].TypeName();
        out.push_back('=');
        printer.Arg(args[k], Spec{}, 0);
      }
    }
    out.push_back(')');
  }
  return out;
}

std::string SprintValues(std::span<const Value> args) {
  std::string out;
  Printer printer(out);
  bool previousText = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const bool isText = args[k].AsString() != nullptr;
    // A blank goes only between two neighbours that are both not strings. Sprint(1, 2, "a", 3)
    // gives "1 2a3".
    if (k > 0 && !isText && !previousText) out.push_back(' ');
    printer.Arg(args[k], Spec{}, 0);
    previousText = isText;
  }
  return out;
}

std::string SprintlnValues(std::span<const Value> args) {
  std::string out;
  Printer printer(out);
  for (std::size_t k = 0; k < args.size(); ++k) {
    // Unlike Sprint, a blank goes between every pair of neighbours, strings included.
    if (k > 0) out.push_back(' ');
    printer.Arg(args[k], Spec{}, 0);
  }
  out.push_back('\n');
  return out;
}

}  // namespace support

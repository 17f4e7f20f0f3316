#include "plugin/commands/yaml_quick_check.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

#include "support/ascii.hpp"

namespace plugin::commands {
namespace {

// Nesting beyond which the quick pass gives up, well below the depth where libyaml's yes no
// longer stands alone.
constexpr std::size_t kQuickDepth = 200;
// libyaml looks for a key's colon within 1024 characters of the key's start, blanks before the
// colon included; a key whose colon lies further is left to it.
constexpr std::size_t kQuickKeyBytes = 1000;

// Characters libyaml reads without complaint: printable ASCII, line feeds, CR LF pairs, tabs
// (their places are checked line by line), and UTF-8 for the code points it allows, less those it
// takes for line breaks (U+0085, U+2028, U+2029) or may skip (U+FEFF).
bool CharactersAllowed(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
      ++p;
      continue;
    }
    if (c == '\r') {
      if (end - p < 2 || p[1] != '\n') return false;
      p += 2;
      continue;
    }
    if (c < 0x80) return false;  // other control characters, DEL
    const std::ptrdiff_t left = end - p;
    const auto next = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return i < left && p[i] >= low && p[i] <= high;
    };
    if (c == 0xC2) {  // U+0080 to U+009F are control characters, U+0085 a line break
      if (!next(1, 0xA0)) return false;
      p += 2;
    } else if (c >= 0xC3 && c <= 0xDF) {
      if (!next(1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!next(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) || !next(2)) return false;
      const unsigned code = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (code == 0x2028 || code == 0x2029 || code == 0xFEFF || code >= 0xFFFE) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!next(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) || !next(2) || !next(3)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A sequence entry's dash: "-" alone or followed by a space.
bool IsDash(std::string_view c) { return !c.empty() && c[0] == '-' && (c.size() == 1 || c[1] == ' '); }

// Whether a plain scalar may begin at `at` in block context: not an indicator, nor a dash that a
// blank follows.
bool PlainStart(std::string_view s, std::size_t at) {
  switch (s[at]) {
    case '-':
      return at + 1 < s.size() && s[at + 1] != ' ' && s[at + 1] != '\t';
    case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*':
    case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`': case ' ': case '\t':
      return false;
    default:
      return true;
  }
}

// Characters of a plain scalar inside a flow collection: few, so that no indicator is misread.
bool FlowPlainByte(char ch) {
  if (support::IsAsciiAlnum(ch) || static_cast<unsigned char>(ch) >= 0x80) return true;
  switch (ch) {
    case '_': case '.': case '/': case '+': case '-': case '(': case ')': case '$': case '~': case '=':
    case ';': case '<': case '>': case '^': case '!': case '?': case '@': case '&': case '*': case '%':
    case '|': case '\\':
      return true;
    default:
      return false;
  }
}

bool FlowPlainStart(std::string_view s, std::size_t at) {
  const char ch = s[at];
  if (ch == '-') return at + 1 < s.size() && support::IsAsciiAlnum(s[at + 1]);
  return support::IsAsciiAlnum(ch) || static_cast<unsigned char>(ch) >= 0x80 || ch == '_' || ch == '.' ||
         ch == '/' || ch == '$' || ch == '(';
}

void SkipSpaces(std::string_view s, std::size_t& p) {
  while (p < s.size() && s[p] == ' ') ++p;
}

// After a value: nothing, or blanks and a comment.
bool TailOk(std::string_view s, std::size_t p) {
  std::size_t q = p;
  SkipSpaces(s, q);
  return q == s.size() || (q > p && s[q] == '#');
}

// The length of a double-quoted scalar's escape at `q`, 0 for one left to the parsers.
std::size_t EscapeLength(std::string_view s, std::size_t q) {
  if (q + 1 >= s.size()) return 0;  // an escaped line break: a scalar over several lines
  const auto hex = [&](std::size_t count, unsigned& value) {
    if (q + 2 + count > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int digit = support::HexDigitValue(s[q + 2 + i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  };
  unsigned value = 0;
  switch (s[q + 1]) {
    case '0': case 'a': case 'b': case 't': case '\t': case 'n': case 'v': case 'f': case 'r': case 'e':
    case ' ': case '"': case '/': case '\\': case 'N': case '_': case 'L': case 'P':
      return 2;
    case 'x':
      return hex(2, value) ? 4 : 0;
    case 'u':
      return hex(4, value) && (value < 0xD800 || value > 0xDFFF) ? 6 : 0;
    default:
      return 0;
  }
}

// A quoted scalar that closes on its line; `p` goes from its opening quote past its closing one.
bool Quoted(std::string_view s, std::size_t& p) {
  const char quote = s[p];
  for (std::size_t q = p + 1; q < s.size(); ++q) {
    const char ch = s[q];
    if (quote == '\'') {
      if (ch != '\'') continue;
      if (q + 1 < s.size() && s[q + 1] == '\'') {
        ++q;
        continue;
      }
      p = q + 1;
      return true;
    }
    if (ch == '"') {
      p = q + 1;
      return true;
    }
    if (ch == '\\') {
      const std::size_t length = EscapeLength(s, q);
      if (length == 0) return false;
      q += length - 1;
    }
  }
  return false;
}

// A plain scalar in a flow collection, with blanks only between its words.
bool FlowPlain(std::string_view s, std::size_t& p) {
  if (!FlowPlainStart(s, p)) return false;
  ++p;
  while (p < s.size()) {
    if (FlowPlainByte(s[p])) {
      ++p;
      continue;
    }
    if (s[p] != ' ') break;
    std::size_t word = p;
    SkipSpaces(s, word);
    if (word == s.size() || !FlowPlainByte(s[word])) break;
    p = word;
  }
  return true;
}

// A flow collection that closes on its line; `p` goes from its bracket past the closing one.
bool Flow(std::string_view s, std::size_t& p, std::size_t depth) {
  if (depth > kQuickDepth) return false;
  const bool mapping = s[p] == '{';
  const char close = mapping ? '}' : ']';
  ++p;
  SkipSpaces(s, p);
  if (p < s.size() && s[p] == close) {
    ++p;
    return true;
  }
  for (;;) {
    if (p >= s.size()) return false;
    if (mapping) {
      const std::size_t start = p;
      if (s[p] == '\'' || s[p] == '"') {
        if (!Quoted(s, p)) return false;
      } else if (!FlowPlain(s, p)) {
        return false;
      }
      SkipSpaces(s, p);
      if (p - start > kQuickKeyBytes) return false;
      if (p + 1 >= s.size() || s[p] != ':' || s[p + 1] != ' ') return false;
      p += 2;
      SkipSpaces(s, p);
      if (p >= s.size()) return false;
    }
    if (s[p] == '[' || s[p] == '{') {
      if (!Flow(s, p, depth + 1)) return false;
    } else if (s[p] == '\'' || s[p] == '"') {
      if (!Quoted(s, p)) return false;
    } else if (!FlowPlain(s, p)) {
      return false;
    }
    SkipSpaces(s, p);
    if (p >= s.size()) return false;
    if (s[p] == close) {
      ++p;
      return true;
    }
    if (s[p] != ',') return false;
    ++p;
    SkipSpaces(s, p);
    if (p >= s.size() || s[p] == close) return false;  // an entry must follow the comma
  }
}

// A mapping key and its colon on one line; `after` is the position past the colon, where a blank
// or the line's end follows.
bool Key(std::string_view c, std::size_t& after) {
  if (c.empty()) return false;
  std::size_t p = 0;
  if (c[0] == '\'' || c[0] == '"') {
    if (!Quoted(c, p)) return false;
    SkipSpaces(c, p);
    if (p > kQuickKeyBytes || p >= c.size() || c[p] != ':') return false;
  } else {
    if (!PlainStart(c, 0)) return false;
    for (p = 1;; ++p) {
      if (p >= c.size() || c[p] == '\t' || (c[p] == '#' && c[p - 1] == ' ')) return false;
      if (c[p] == ':' && (p + 1 == c.size() || c[p + 1] == ' ')) break;
    }
    if (p > kQuickKeyBytes) return false;
  }
  ++p;
  if (p < c.size() && c[p] != ' ') return false;
  after = p;
  return true;
}

class QuickYaml {
 public:
  explicit QuickYaml(std::string_view text) : text_(text) {}

  bool Valid() {
    if (!CharactersAllowed(text_)) return false;
    bool started = false;  // by "---"
    Line line;
    while (NextLine(line)) {
      const std::string_view c = line.content;
      if (c.empty() || c[0] == '#') continue;  // a blank line, a comment
      if (c[0] == '\t') return false;
      if (c.starts_with("---") || c.starts_with("...")) {
        // Only an explicit start of the one document, before its content.
        if (line.indent != 0 || root_ || started || c[0] != '-' || !TailOk(c, 3)) return false;
        started = true;
        continue;
      }
      if (!Content(line.indent, c)) return false;
    }
    return root_;
  }

 private:
  struct Level {
    std::size_t indent;
    bool sequence;
    bool indentless;  // a sequence at its mapping's indentation
  };
  struct Line {
    std::size_t indent = 0;
    std::string_view content;  // after the indentation, without the line break
  };

  bool NextLine(Line& line) {
    if (pos_ >= text_.size()) return false;
    const char* begin = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const void* feed = std::memchr(begin, '\n', left);
    const std::size_t length = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : left;
    pos_ += length + (feed != nullptr ? 1 : 0);
    std::string_view raw(begin, length);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);  // of a CR LF pair
    std::size_t indent = 0;
    while (indent < raw.size() && raw[indent] == ' ') ++indent;
    line = Line{indent, raw.substr(indent)};
    return true;
  }

  bool Push(Level level) {
    if (open_.size() + 1 > kQuickDepth) return false;
    open_.push_back(level);
    return true;
  }

  void Await(std::size_t indent, bool inMapping) {
    pending_ = true;
    pendingIndent_ = indent;
    pendingInMapping_ = inMapping;
  }

  bool Content(std::size_t indent, std::string_view c) {
    if (pending_) {
      pending_ = false;
      if (indent > pendingIndent_) return Nested(indent, c);
      if (indent == pendingIndent_ && pendingInMapping_ && IsDash(c)) {
        return Push({indent, true, true}) && SequenceEntry(indent, c);
      }
      // Otherwise the value was empty.
    }
    while (!open_.empty() &&
           (open_.back().indent > indent || (open_.back().indentless && open_.back().indent == indent && !IsDash(c)))) {
      open_.pop_back();
    }
    if (open_.empty()) {
      if (root_) return false;  // content after the document's node ended
      root_ = true;
      return Nested(indent, c);
    }
    const Level& top = open_.back();
    if (top.indent != indent) return false;
    if (top.sequence) return IsDash(c) && SequenceEntry(indent, c);
    return !IsDash(c) && MappingEntry(indent, c);
  }

  bool Nested(std::size_t indent, std::string_view c) {
    if (IsDash(c)) return Push({indent, true, false}) && SequenceEntry(indent, c);
    return Push({indent, false, false}) && MappingEntry(indent, c);
  }

  bool SequenceEntry(std::size_t indent, std::string_view c) {
    std::size_t at = 1;
    SkipSpaces(c, at);
    const std::string_view rest = c.substr(at);
    if (rest.empty() || rest[0] == '#') {
      Await(indent, false);
      return true;
    }
    if (rest[0] == '\t' || IsDash(rest)) return false;
    std::size_t after = 0;
    if (Key(rest, after)) {
      // A mapping that begins on the entry's line, indented to its first key.
      const std::size_t column = indent + at;
      return Push({column, false, false}) && MappingEntry(column, rest);
    }
    return Value(indent, rest);
  }

  bool MappingEntry(std::size_t indent, std::string_view c) {
    std::size_t after = 0;
    if (!Key(c, after)) return false;
    std::size_t at = after;
    SkipSpaces(c, at);
    const std::string_view rest = c.substr(at);
    if (rest.empty() || rest[0] == '#') {
      Await(indent, true);
      return true;
    }
    if (rest[0] == '\t' || IsDash(rest)) return false;
    return Value(indent, rest);
  }

  // A value on its key's or dash's line; `owner` is the indentation of the collection it is in.
  bool Value(std::size_t owner, std::string_view v) {
    std::size_t p = 0;
    switch (v[0]) {
      case '\'':
      case '"':
        return Quoted(v, p) && TailOk(v, p);
      case '[':
      case '{':
        return Flow(v, p, open_.size() + 1) && TailOk(v, p);
      case '|':
      case '>':
        return BlockScalar(owner, v);
      default:
        break;
    }
    if (!PlainStart(v, 0)) return false;
    for (p = 1; p < v.size(); ++p) {
      const char ch = v[p];
      if (ch == '\t') return false;
      if (ch == '#' && v[p - 1] == ' ') return true;  // a comment ends the line
      if (ch == ':' && (p + 1 == v.size() || v[p + 1] == ' ')) return false;
    }
    return true;
  }

  // A literal or folded scalar: its header on this line, its lines those indented as its first
  // line with content, which is deeper than `owner`.
  bool BlockScalar(std::size_t owner, std::string_view header) {
    std::size_t p = 1;
    if (p < header.size() && (header[p] == '+' || header[p] == '-')) ++p;
    if (!TailOk(header, p)) return false;  // an indentation indicator is left to the parsers
    std::size_t indent = 0;  // 0 until its first line with content
    for (;;) {
      const std::size_t start = pos_;
      Line line;
      if (!NextLine(line)) return true;
      if (line.content.empty()) {
        // Spaces alone before the first line with content would weigh in libyaml's indentation.
        if (indent == 0 && line.indent > 0) return false;
        continue;
      }
      if (indent != 0 && line.indent >= indent) continue;
      if (line.content[0] == '\t') return false;  // a tab where indentation is expected
      if (indent == 0 && line.indent > owner) {
        indent = line.indent;
        continue;
      }
      pos_ = start;  // the scalar has ended: this line belongs to the structure
      return true;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Level> open_;
  bool root_ = false;
  bool pending_ = false;  // a key or dash whose value did not follow on its line
  std::size_t pendingIndent_ = 0;
  bool pendingInMapping_ = false;
};

}  // namespace

bool SurelyYaml(std::string_view text) { return QuickYaml(text).Valid(); }

}  // namespace plugin::commands

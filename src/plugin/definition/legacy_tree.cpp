/*
 * Reads a document into an ordered nlohmann tree and writes it back. ParseDocument tries strict
 * JSON first. Failing that, yaml-cpp parses the first document and feeds its events to
 * TreeBuilder. TreeBuilder keeps a stack of open collections, types plain scalars with
 * TypedScalar, copies anchored trees for aliases and applies '<<' merges. It throws Abandon when
 * the node budget or the depth limit is exceeded, or when the YAML has no JSON form, and
 * ParseDocument turns that, or any exception, into nothing. WriteYaml emits block YAML by hand,
 * quoting keys unless PlainKey allows them bare.
 */
#include "plugin/definition/legacy_tree.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <exception>
#include <istream>
#include <map>
#include <streambuf>
#include <vector>

#include "support/view_buffer.hpp"

namespace plugin::definition::legacy {
namespace {

// Reads the caller's bytes in place (the parser only reads and steps back).
struct Abandon {};  // thrown out of the event handler: too deep, too large or not a tree

// An empty text is never digits; base 16 also takes a-f and A-F, and base 8 refuses 8 and 9. Any
// sign or prefix must already be stripped.
bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit || (base == 8 && c > '7')) return false;
  }
  return true;
}

// An optional sign, then digits with an optional fraction, with at least one digit in all ("5."
// and ".5" pass, "." fails). An exponent needs at least one digit after 'e' and its sign.
bool IsCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= s.size()) return false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  return i == s.size();
}

// A plain scalar typed as YAML 1.2's core schema types it.
Tree TypedScalar(const std::string& text) {
  // An empty plain scalar is null.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  std::string_view s(text);
  const bool negative = s.front() == '-';
  std::string_view unsigned_part = (s.front() == '-' || s.front() == '+') ? s.substr(1) : s;
  // Decimal integers are tried as int64 first, then as uint64 when not negative; anything larger
  // becomes a double, so "99999999999999999999" reads as about 1e20.
  if (AllDigits(unsigned_part, 10)) {
    std::int64_t value = 0;
    // from_chars refuses a leading '+', so it is skipped; a '-' is kept for the signed parse.
    const char* begin = s.front() == '+' ? s.data() + 1 : s.data();
    if (std::from_chars(begin, s.data() + s.size(), value).ec == std::errc()) return value;
    std::uint64_t big = 0;
    if (!negative && std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), big).ec ==
                         std::errc()) {
      return big;
    }
    return std::strtod(text.c_str(), nullptr);
  }
  // "0o17" gives 15 and "0x1F" gives 31. No sign may precede the prefix, and a value beyond uint64
  // falls through and ends up a string.
  for (const auto& [prefix, base] : {std::pair<std::string_view, int>{"0o", 8}, {"0x", 16}}) {
    if (s.starts_with(prefix) && AllDigits(s.substr(2), base)) {
      std::uint64_t value = 0;
      if (std::from_chars(s.data() + 2, s.data() + s.size(), value, base).ec == std::errc()) return value;
    }
  }
  if (IsCoreFloat(s)) return std::strtod(text.c_str(), nullptr);
  const std::string_view magnitude = unsigned_part;
  // ".inf" may carry either sign; ".nan" takes none.
  if (magnitude == ".inf" || magnitude == ".Inf" || magnitude == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // Anything else stays a string, "yes" and "0b1" included.
  return text;
}

Tree ScalarWithTag(const std::string& tag, const std::string& text) {
  // "?" is a plain scalar, "!" a quoted one; the core schema's own tags type as a plain one does.
  if (tag == "?" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
      tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
    // A core tag does not force its type here: "!!int abc" still comes back as the string "abc".
    return TypedScalar(text);
  }
  return text;
}

// Builds the tree from the parser's events; an alias takes a copy of its anchor's node.
class TreeBuilder final : public YAML::EventHandler {
 public:
  TreeBuilder(std::size_t budget, int maxDepth) : budget_(budget), maxDepth_(maxDepth) {}

  std::optional<Tree> Take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Scalar(nullptr, "", anchor); }
  // An alias spends as many budget nodes as its anchor's tree holds, so repeated aliases of large
  // trees exhaust the budget. Only a scalar alias may serve as a key.
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw Abandon{};
    Spend(found->second.nodes);
    const Tree& value = found->second.tree;
    Add(Tree(value), value.is_primitive() ? Key(value) : std::optional<std::string>(), 0);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    Scalar(ScalarWithTag(tag, value), value, anchor);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Tree::array(), anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    Open(Tree::object(), anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    Tree value;
    YAML::anchor_t anchor = 0;
    std::size_t firstNode = 0;
    std::optional<std::string> key;  // a mapping's key waiting for its value
  };
  struct Anchored {
    Tree tree;
    std::size_t nodes = 0;
  };

  // The key text for a scalar alias: a string as is, null as "", anything else as its JSON dump
  // ("0x1F" becomes "31").
  static std::optional<std::string> Key(const Tree& scalar) {
    if (scalar.is_string()) return scalar.get<std::string>();
    if (scalar.is_null()) return std::string();
    return scalar.dump();
  }

  void Spend(std::size_t nodes) {
    // Written as a subtraction so that the check cannot overflow; spent_ never exceeds budget_.
    if (nodes > budget_ - spent_) throw Abandon{};
    spent_ += nodes;
  }

  void Scalar(Tree value, const std::string& text, YAML::anchor_t anchor) {
    Spend(1);
    // A key keeps the text it was written with: `200:` names the key "200".
    Add(std::move(value), text, anchor);
  }

  void Open(Tree value, YAML::anchor_t anchor) {
    Spend(1);
    // With maxDepth 400, opening a 401st nested collection abandons.
    if (static_cast<int>(stack_.size()) >= maxDepth_) throw Abandon{};
    stack_.push_back(Frame{std::move(value), anchor, spent_, std::nullopt});
  }

  void Close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.key) throw Abandon{};
    // The collection's own node plus everything spent inside it: opened when spent_ reaches 5 and
    // closed at 8, it holds 8 - 5 + 1 = 4.
    const std::size_t nodes = spent_ - frame.firstNode + 1;
    // The anchor is recorded only at close, so an alias inside its own collection finds no entry
    // and abandons.
    if (frame.anchor != 0) anchors_[frame.anchor] = Anchored{frame.value, nodes};
    // Anchor 0 here: any anchor was already recorded above with its full node count.
    Add(std::move(frame.value), std::nullopt, 0);
  }

  void Add(Tree value, std::optional<std::string> keyText, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = Anchored{value, 1};
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(value));
    } else if (!top.key) {
      if (!keyText) throw Abandon{};  // a mapping or list as a key has no place in a JSON tree
      top.key = std::move(*keyText);
    } else if (*top.key == "<<" && (value.is_object() || value.is_array())) {
      // A merge key: the merged mappings' entries, where the mapping has none of its own (keys
      // written after it replace them).
      const auto merge = [&](const Tree& mapping) {
        if (!mapping.is_object()) throw Abandon{};
        for (const auto& [key, item] : mapping.items()) {
          // Keys already present win, and among several merged mappings the first one to give a
          // key wins; keys written later overwrite through operator[] below.
          if (!top.value.contains(key)) top.value[key] = item;
        }
      };
      if (value.is_object()) {
        merge(value);
      } else {
        for (const auto& mapping : value) merge(mapping);
      }
      top.key.reset();
    } else {
      // A repeated key overwrites in place, keeping its first position and its last value.
      top.value[*top.key] = std::move(value);
      top.key.reset();
    }
  }

  std::size_t budget_;
  std::size_t spent_ = 0;
  int maxDepth_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::optional<Tree> root_;
};

// A key goes bare only if it starts with a letter, '_', '$' or '/', continues with letters, digits
// or "_$-./", and does not type as null or a boolean ("null" and "True" are quoted).
bool PlainKey(const std::string& key) {
  if (key.empty()) return false;
  const char first = key.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '$' ||
        first == '/')) {
    return false;
  }
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '-' || c == '.' || c == '/';
    if (!ok) return false;
  }
  // Words that a plain scalar would read as another type.
  const Tree typed = TypedScalar(key);
  return typed.is_string();
}

std::string ScalarText(const Tree& value) {
  // NaN and the infinities have no JSON text, so they take YAML's spellings; everything else is
  // JSON's dump, with invalid UTF-8 replaced.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return ".nan";
    if (std::isinf(number)) return number < 0 ? "-.inf" : ".inf";
  }
  // JSON's escapes are all YAML escapes too.
  return value.dump(-1, ' ', false, Tree::error_handler_t::replace);
}

void EmitYaml(const Tree& value, std::size_t indent, std::string& out);

// After a key or a "-": a scalar or an empty collection stays on the line, anything else starts
// the next one.
void EmitNested(const Tree& value, std::size_t indent, std::string& out) {
  // A non-empty collection continues on the following lines, two blanks deeper; an empty one stays
  // on the line as "{}" or "[]".
  if (value.is_structured() && !value.empty()) {
    out += '\n';
    EmitYaml(value, indent, out);
  } else if (value.is_object()) {
    out += " {}\n";
  } else if (value.is_array()) {
    out += " []\n";
  } else {
    out += ' ';
    out += ScalarText(value);
    out += '\n';
  }
}

void EmitYaml(const Tree& value, std::size_t indent, std::string& out) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      out.append(indent, ' ');
      // A key that cannot go bare is written as a JSON string, which YAML reads as double-quoted.
      out += PlainKey(key) ? key : Tree(key).dump(-1, ' ', false, Tree::error_handler_t::replace);
      out += ':';
      EmitNested(item, indent + 2, out);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      out.append(indent, ' ');
      out += '-';
      EmitNested(item, indent + 2, out);
    }
  }
}

}  // namespace

std::optional<ParsedDocument> ParseDocument(std::string_view text, std::size_t nodeBudget, int maxDepth) {
  // With exceptions off, a failed parse yields a discarded value; the whole text must be one JSON
  // value.
  Tree json = Tree::parse(text.begin(), text.end(), nullptr, false);
  if (!json.is_discarded()) return ParsedDocument{std::move(json), TreeFormat::Json};
  try {
    support::ViewBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    TreeBuilder builder(nodeBudget, maxDepth);
    (void)parser.HandleNextDocument(builder);
    auto tree = builder.Take();
    // A text with no document gives no root, and so nothing.
    if (!tree) return std::nullopt;
    return ParsedDocument{std::move(*tree), TreeFormat::Yaml};
  } catch (const Abandon&) {
    return std::nullopt;
  } catch (const std::exception&) {  // YAML::ParserException, or no memory left
    return std::nullopt;
  }
}

std::string WriteYaml(const Tree& tree) {
  // EmitYaml writes nothing for an empty collection or a scalar, so those are written here in flow
  // or plain form.
  if (tree.is_object() && tree.empty()) return "{}\n";
  if (tree.is_array() && tree.empty()) return "[]\n";
  if (!tree.is_structured()) return ScalarText(tree) + "\n";
  std::string out;
  EmitYaml(tree, 0, out);
  return out;
}

std::string WriteJson(const Tree& tree) { return tree.dump(2, ' ', false, Tree::error_handler_t::replace) + "\n"; }

}  // namespace plugin::definition::legacy

#include "plugin/definition/document_tree.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "plugin/definition/libyaml_handles.hpp"

namespace plugin::definition {

// A large definition holds millions of nodes.
static_assert(sizeof(Node) == 16);

namespace {

// ---------------------------------------------------------------------------------------------
// Arena blocks: small documents (most files of a split definition are a few kilobytes) take one
// small block; large ones grow to blocks of a megabyte.
constexpr std::size_t kTreeFirstBlock = 8 * 1024;
constexpr std::size_t kTreeLargestBlock = 1024 * 1024;

// Sizes are 32-bit; the reader refuses texts of 4 GiB and more, so only a tree built by hand can
// reach this.
std::uint32_t NodeSize(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("a tree node too large");
  return static_cast<std::uint32_t>(size);
}

Node* MakeTreeScalar(Arena& arena, NodeKind kind, TreeFormat origin, std::string_view text) {
  const std::uint32_t size = NodeSize(text.size());
  Node* node = arena.NewNode();
  node->kind = kind;
  node->origin = origin;
  node->size = size;
  node->data = text.data();
  return node;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

constexpr std::uint64_t kTreeOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kTreeHighs = 0x8080808080808080ULL;

std::uint64_t LoadTreeWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, std::uint32_t code) {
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

// ---------------------------------------------------------------------------------------------
// The YAML 1.2 core schema's plain scalars.

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Predicate>
bool AllOf(std::string_view text, Predicate predicate) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

bool IsCoreNull(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

bool IsCoreBool(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}

bool IsCoreInt(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o') return AllOf(t.substr(2), IsOctalDigit);
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') return AllOf(t.substr(2), IsHexDigit);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return AllOf(t, IsAsciiDigit);
}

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
  if (parts.integer.empty() && parts.fraction.empty()) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    start = i++;
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < n && IsAsciiDigit(t[i])) ++i;
    if (i == digits) return false;
    parts.exponent = t.substr(start, i - start);
  }
  return i == n;
}

bool IsCoreFloat(std::string_view t) {
  DecimalParts parts;
  return SplitCoreDecimal(t, parts) || IsInfinityOrNan(t);
}

NodeKind CoreKind(std::string_view t) {
  if (t.empty()) return NodeKind::Null;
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

// ---------------------------------------------------------------------------------------------
// JSON, read strictly: one value and blanks around it. Strings without escapes and the texts of
// numbers and literals point into the text read.

class JsonTreeReader {
 public:
  JsonTreeReader(std::string_view text, Arena& arena, int maxDepth)
      : at_(text.data()), end_(text.data() + text.size()), arena_(arena), maxDepth_(maxDepth) {}

  // The root, or null when the text is not one JSON value or is refused (then `refusal` is set).
  const Node* Read() {
    for (;;) {
      SkipBlanks();
      if (at_ == end_) return nullptr;
      const Node* value = nullptr;
      const char c = *at_;
      if (c == '{' || c == '[') {
        if (static_cast<long long>(open_.size()) >= maxDepth_) {
          refusal.emplace();
          refusal->kind = ReadFailure::Kind::TooDeep;
          return nullptr;
        }
        const bool mapping = c == '{';
        ++at_;
        SkipBlanks();
        if (at_ == end_) return nullptr;
        if (*at_ == (mapping ? '}' : ']')) {
          ++at_;
          value = mapping ? arena_.Mapping({}) : arena_.Sequence({});
        } else {
          open_.push_back({mapping, mapping ? entries_.size() : items_.size(), {}});
          if (mapping && !ReadKey(open_.back().key)) return nullptr;
          continue;
        }
      } else if (value = ReadScalar(); value == nullptr) {
        return nullptr;
      }
      // Hand the value to the collections it closes, up to one that goes on.
      for (;;) {
        if (open_.empty()) {
          SkipBlanks();
          if (at_ != end_) return nullptr;
          if (loneSurrogate_) {
            refusal.emplace();
            refusal->kind = ReadFailure::Kind::NotTree;
            refusal->problem = "a lone UTF-16 surrogate escape";
            return nullptr;
          }
          return value;
        }
        OpenCollection& top = open_.back();
        if (top.mapping) {
          entries_.push_back({top.key, value});
        } else {
          items_.push_back(value);
        }
        SkipBlanks();
        if (at_ == end_) return nullptr;
        const char next = *at_++;
        if (next == ',') {
          if (top.mapping) {
            SkipBlanks();
            if (!ReadKey(top.key)) return nullptr;
          }
          break;
        }
        if (next != (top.mapping ? '}' : ']')) return nullptr;
        value = Close(top);
        open_.pop_back();
      }
    }
  }

  std::optional<ReadFailure> refusal;

 private:
  struct OpenCollection {
    bool mapping;
    std::size_t scratchStart;
    std::string_view key;
  };

  void SkipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  const Node* Close(const OpenCollection& open) {
    if (open.mapping) {
      const Node* node = arena_.Mapping(std::span<const Entry>(entries_).subspan(open.scratchStart));
      entries_.resize(open.scratchStart);
      return node;
    }
    const Node* node = arena_.Sequence(std::span<const Node* const>(items_).subspan(open.scratchStart));
    items_.resize(open.scratchStart);
    return node;
  }

  bool ReadKey(std::string_view& key) {
    if (at_ == end_ || *at_ != '"' || !ReadString(key)) return false;
    SkipBlanks();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  const Node* ReadScalar() {
    const char* start = at_;
    switch (*at_) {
      case '"': {
        std::string_view value;
        if (!ReadString(value)) return nullptr;
        return MakeTreeScalar(arena_, NodeKind::String, TreeFormat::Json, value);
      }
      case 't': return Literal("true", NodeKind::Boolean);
      case 'f': return Literal("false", NodeKind::Boolean);
      case 'n': return Literal("null", NodeKind::Null);
      default: break;
    }
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_) return nullptr;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      SkipDigits();
    } else {
      return nullptr;
    }
    bool integer = true;
    if (at_ != end_ && *at_ == '.') {
      integer = false;
      ++at_;
      if (!SkipDigits()) return nullptr;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integer = false;
      ++at_;
      if (at_ != end_ && (*at_ == '-' || *at_ == '+')) ++at_;
      if (!SkipDigits()) return nullptr;
    }
    return MakeTreeScalar(arena_, integer ? NodeKind::Integer : NodeKind::Float, TreeFormat::Json,
                          std::string_view(start, static_cast<std::size_t>(at_ - start)));
  }

  bool SkipDigits() {
    const char* start = at_;
    while (at_ != end_ && IsAsciiDigit(*at_)) ++at_;
    return at_ != start;
  }

  const Node* Literal(std::string_view word, NodeKind kind) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return nullptr;
    const std::string_view text(at_, word.size());
    at_ += word.size();
    return MakeTreeScalar(arena_, kind, TreeFormat::Json, text);
  }

  // At the opening quote. A string without escapes is the text itself; one with escapes is decoded
  // into the arena.
  bool ReadString(std::string_view& value) {
    const char* start = ++at_;
    for (;;) {
      while (end_ - at_ >= 8) {
        const std::uint64_t word = LoadTreeWord(at_);
        const std::uint64_t quote = word ^ (kTreeOnes * '"');
        const std::uint64_t backslash = word ^ (kTreeOnes * '\\');
        const std::uint64_t special = ((quote - kTreeOnes) & ~quote) | ((backslash - kTreeOnes) & ~backslash) |
                                      ((word - kTreeOnes * 0x20) & ~word);
        if ((special & kTreeHighs) != 0) break;
        at_ += 8;
      }
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        value = std::string_view(start, static_cast<std::size_t>(at_ - start));
        ++at_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      ++at_;
    }
    decoded_.assign(start, at_);
    while (at_ != end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        value = arena_.Keep(decoded_);
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        decoded_ += static_cast<char>(c);
        ++at_;
        continue;
      }
      if (++at_ == end_) return false;
      switch (*at_++) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!ReadHex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
            std::uint32_t low = 0;
            const char* back = at_;
            at_ += 2;
            if (!ReadHex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;  // the next escape stands on its own
            }
          }
          if (code >= 0xD800 && code <= 0xDFFF) {
            loneSurrogate_ = true;  // refused once the whole text proves to be JSON
            code = 0xFFFD;
          }
          AppendUtf8(decoded_, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool ReadHex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      const char h = *at_++;
      std::uint32_t digit = 0;
      if (IsAsciiDigit(h)) {
        digit = static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + digit;
    }
    return true;
  }

  const char* at_;
  const char* end_;
  Arena& arena_;
  int maxDepth_;
  bool loneSurrogate_ = false;
  std::vector<OpenCollection> open_;
  std::vector<Entry> entries_;
  std::vector<const Node*> items_;
  std::string decoded_;
};

// ---------------------------------------------------------------------------------------------
// YAML through libyaml's event parser.

std::string_view YamlChars(const yaml_char_t* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

// A scalar's kind from its tag and style: a plain, untagged scalar by the core schema; a tag of
// the core schema forces its kind where the text fits it.
NodeKind YamlScalarKind(std::string_view text, std::string_view tag, bool plain) {
  if (tag.empty()) return plain ? CoreKind(text) : NodeKind::String;
  if (tag == "!") return NodeKind::String;  // the non-specific tag: a string
  if (tag.starts_with(kYamlTagPrefix)) {
    const std::string_view name = tag.substr(kYamlTagPrefix.size());
    if (name == "str") return NodeKind::String;
    if (name == "int") return IsCoreInt(text) ? NodeKind::Integer : NodeKind::String;
    if (name == "float") return IsCoreFloat(text) ? NodeKind::Float : NodeKind::String;
    if (name == "bool") return IsCoreBool(text) ? NodeKind::Boolean : NodeKind::String;
    if (name == "null") return IsCoreNull(text) ? NodeKind::Null : NodeKind::String;
  }
  return plain ? CoreKind(text) : NodeKind::String;  // other tags carry no type we can keep
}

// Stands for a merge key (`<<`, plain) among the entries of a mapping being read; told apart by
// its address, since every key read points into the arena.
constexpr char kTreeMergeMark[] = "<<";

ReadFailure TreeFailure(ReadFailure::Kind kind, std::string problem = {}) {
  ReadFailure failure;
  failure.kind = kind;
  failure.problem = std::move(problem);
  return failure;
}

class YamlTreeReader {
 public:
  YamlTreeReader(std::string_view text, Arena& arena, const ReadLimits& limits)
      : text_(text), arena_(arena), maxDepth_(limits.maxDepth) {
    const std::uint64_t defaultLimit = 4 * static_cast<std::uint64_t>(text.size()) + (64ULL << 20);
    expandedLimit_ = limits.expandedBytes == 0 ? defaultLimit : limits.expandedBytes;
  }

  std::expected<const Node*, ReadFailure> Read() {
    LibYamlParser parser;
    if (!parser.Ready()) return std::unexpected(TreeFailure(ReadFailure::Kind::Syntax, "out of memory"));
    yaml_parser_set_input_string(parser.Get(), reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    yaml_parser_set_encoding(parser.Get(), YAML_UTF8_ENCODING);
    for (;;) {
      LibYamlEvent event;
      if (yaml_parser_parse(parser.Get(), event.Get()) == 0) return std::unexpected(SyntaxFailure(*parser.Get()));
      switch ((*event).type) {
        case YAML_DOCUMENT_END_EVENT: return root_;
        case YAML_STREAM_END_EVENT: {
          ReadFailure failure = TreeFailure(ReadFailure::Kind::Syntax, "no document");
          failure.line = (*event).start_mark.line + 1;
          failure.column = (*event).start_mark.column + 1;
          return std::unexpected(std::move(failure));
        }
        case YAML_SCALAR_EVENT: OnScalar(*event); break;
        case YAML_ALIAS_EVENT: OnAlias(*event); break;
        case YAML_SEQUENCE_START_EVENT: OnOpen(NodeKind::Sequence, YamlChars((*event).data.sequence_start.anchor)); break;
        case YAML_MAPPING_START_EVENT: OnOpen(NodeKind::Mapping, YamlChars((*event).data.mapping_start.anchor)); break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: OnClose(); break;
        default: break;
      }
      if (failure_) return std::unexpected(std::move(*failure_));
    }
  }

 private:
  struct Anchor {
    Node* node = nullptr;
    std::uint64_t size = 0;  // expanded
    std::uint64_t generation = 0;
    bool open = false;
  };

  struct OpenCollection {
    Node* node;
    std::size_t scratchStart;
    std::uint64_t expandedAtStart;
    Anchor* anchor;
    std::uint64_t anchorGeneration;
    std::string_view key;
    bool awaitingValue;  // mapping: a key was read
    bool mergeValue;     // mapping: that key is a merge key
    bool merges;         // mapping: holds a merge key
  };

  ReadFailure SyntaxFailure(const yaml_parser_t& parser) const {
    ReadFailure failure = TreeFailure(ReadFailure::Kind::Syntax);
    if (parser.error == YAML_MEMORY_ERROR) {
      failure.problem = "out of memory";
      return failure;
    }
    failure.problem = parser.problem != nullptr ? parser.problem : "invalid YAML";
    if (parser.error == YAML_READER_ERROR) {
      // The reader names a byte offset, not a line.
      const std::size_t offset = std::min(parser.problem_offset, text_.size());
      failure.offset = offset;
      failure.line = 1;
      failure.column = 1;
      for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
          ++failure.line;
          failure.column = 1;
        } else if (!IsContinuationByte(static_cast<unsigned char>(text_[i]))) {
          ++failure.column;
        }
      }
      return failure;
    }
    failure.line = parser.problem_mark.line + 1;
    failure.column = parser.problem_mark.column + 1;
    failure.offset = parser.problem_mark.index;
    if (parser.context != nullptr) {
      failure.problem += ' ';
      failure.problem += parser.context;
    }
    return failure;
  }

  void Fail(ReadFailure::Kind kind, std::string problem = {}) {
    if (!failure_) failure_ = TreeFailure(kind, std::move(problem));
  }

  void Expand(std::uint64_t bytes) {
    expanded_ = bytes > std::numeric_limits<std::uint64_t>::max() - expanded_ ? std::numeric_limits<std::uint64_t>::max()
                                                                                : expanded_ + bytes;
    if (expanded_ > expandedLimit_) Fail(ReadFailure::Kind::TooLarge);
  }

  bool AtKey() const {
    return !open_.empty() && open_.back().node->kind == NodeKind::Mapping && !open_.back().awaitingValue;
  }

  Anchor* OpenAnchor(std::string_view name, std::uint64_t& generation) {
    if (name.empty()) return nullptr;
    Anchor& anchor = anchors_[std::string(name)];
    anchor.open = true;
    anchor.node = nullptr;
    anchor.generation = generation = ++generations_;
    return &anchor;
  }

  void OnScalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    const std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
    const std::string_view tag = YamlChars(scalar.tag);
    const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    const std::string_view text = arena_.Keep(value);
    const std::string_view anchorName = YamlChars(scalar.anchor);
    Expand(text.size() + 1);
    const bool key = AtKey();
    if (key) {
      OpenCollection& mapping = open_.back();
      mapping.key = text;
      mapping.awaitingValue = true;
      mapping.mergeValue = plain && tag.empty() && text == "<<";
      if (anchorName.empty()) return;  // a key needs a node only when an alias may name it
    }
    Node* node = MakeTreeScalar(arena_, YamlScalarKind(text, tag, plain), TreeFormat::Yaml, text);
    if (!anchorName.empty()) {
      std::uint64_t generation = 0;
      Anchor* anchor = OpenAnchor(anchorName, generation);
      anchor->node = node;
      anchor->size = text.size() + 1;
      anchor->open = false;
    }
    if (!key) Deliver(node);
  }

  void OnAlias(const yaml_event_t& event) {
    const std::string_view name = YamlChars(event.data.alias.anchor);
    const auto found = anchors_.find(std::string(name));
    if (found == anchors_.end()) return Fail(ReadFailure::Kind::NotTree, "an alias to an unknown anchor");
    Anchor& anchor = found->second;
    if (anchor.open) return Fail(ReadFailure::Kind::NotTree, "an alias inside the node its anchor names");
    anchor.node->shared = true;
    Expand(anchor.size);
    if (AtKey()) {
      if (!anchor.node->IsScalar()) return Fail(ReadFailure::Kind::NotTree, "a mapping or list as a key");
      OpenCollection& mapping = open_.back();
      mapping.key = anchor.node->Text();
      mapping.awaitingValue = true;
      mapping.mergeValue = false;
      return;
    }
    Deliver(anchor.node);
  }

  void OnOpen(NodeKind kind, std::string_view anchorName) {
    if (AtKey()) return Fail(ReadFailure::Kind::NotTree, "a mapping or list as a key");
    if (static_cast<long long>(open_.size()) >= maxDepth_) return Fail(ReadFailure::Kind::TooDeep);
    Expand(1);
    Node* node = arena_.NewNode();
    node->kind = kind;
    node->origin = TreeFormat::Yaml;
    OpenCollection open{};
    open.node = node;
    open.scratchStart = kind == NodeKind::Mapping ? entries_.size() : items_.size();
    open.expandedAtStart = expanded_ - 1;
    open.anchor = OpenAnchor(anchorName, open.anchorGeneration);
    open_.push_back(open);
  }

  void OnClose() {
    if (open_.empty()) return;
    const OpenCollection open = open_.back();
    Node* node = open.node;
    if (node->kind == NodeKind::Mapping) {
      const std::span<const Entry> written = std::span<const Entry>(entries_).subspan(open.scratchStart);
      const std::span<const Entry> entries = open.merges ? Merge(written) : written;
      if (failure_) return;
      const Node* made = arena_.Mapping(entries);
      node->size = made->size;
      node->data = made->data;
      entries_.resize(open.scratchStart);
    } else {
      const Node* made = arena_.Sequence(std::span<const Node* const>(items_).subspan(open.scratchStart));
      node->size = made->size;
      node->data = made->data;
      items_.resize(open.scratchStart);
    }
    if (open.anchor != nullptr && open.anchor->generation == open.anchorGeneration) {
      open.anchor->node = node;
      open.anchor->size = expanded_ - open.expandedAtStart;
      open.anchor->open = false;
    }
    open_.pop_back();
    Deliver(node);
  }

  void Deliver(Node* node) {
    if (open_.empty()) {
      if (root_ == nullptr) root_ = node;
      return;
    }
    OpenCollection& top = open_.back();
    if (top.node->kind == NodeKind::Sequence) {
      items_.push_back(node);
      return;
    }
    if (top.mergeValue) {
      entries_.push_back({std::string_view(kTreeMergeMark, 2), node});
      top.merges = true;
    } else {
      entries_.push_back({top.key, node});
    }
    top.awaitingValue = false;
    top.mergeValue = false;
  }

  static bool IsMergeMark(const Entry& entry) { return entry.key.data() == kTreeMergeMark; }

  // The entries of a mapping with its merge keys replaced by the entries they bring: the keys the
  // mapping writes itself win, and among the mappings merged the earlier wins.
  std::span<const Entry> Merge(std::span<const Entry> written) {
    merged_.clear();
    std::unordered_set<std::string_view> taken;
    for (const Entry& entry : written) {
      if (!IsMergeMark(entry)) taken.insert(entry.key);
    }
    std::vector<std::string_view> brought;
    auto bring = [&](const Node& source) {
      if (!source.IsMapping()) {
        Fail(ReadFailure::Kind::NotTree, "a merge key whose value is not a mapping or a list of mappings");
        return;
      }
      brought.clear();
      for (const Entry& entry : source.Entries()) {
        if (taken.contains(entry.key)) continue;
        // The value now stands here and in the mapping merged.
        if (source.shared) const_cast<Node*>(entry.value)->shared = true;  // every node read is this reader's
        merged_.push_back(entry);
        brought.push_back(entry.key);
      }
      taken.insert(brought.begin(), brought.end());
    };
    for (const Entry& entry : written) {
      if (!IsMergeMark(entry)) {
        merged_.push_back(entry);
      } else if (entry.value->IsSequence()) {
        for (const Node* source : entry.value->Items()) bring(*source);
      } else {
        bring(*entry.value);
      }
    }
    return merged_;
  }

  std::string_view text_;
  Arena& arena_;
  int maxDepth_;
  std::uint64_t expandedLimit_ = 0;
  std::uint64_t expanded_ = 0;
  std::uint64_t generations_ = 0;
  Node* root_ = nullptr;
  std::optional<ReadFailure> failure_;
  std::vector<OpenCollection> open_;
  std::vector<Entry> entries_;
  std::vector<const Node*> items_;
  std::vector<Entry> merged_;
  std::unordered_map<std::string, Anchor> anchors_;
};

// ---------------------------------------------------------------------------------------------
// Numbers into JSON.

// Digits in base 8 or 16 (no sign, any length) as decimal digits.
void AppendDecimal(std::string_view digits, unsigned base, std::string& out) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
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
    std::uint64_t carry = IsAsciiDigit(c) ? static_cast<std::uint64_t>(c - '0')
                                          : static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t value = static_cast<std::uint64_t>(limb) * base + carry;
      limb = static_cast<std::uint32_t>(value % kLimb);
      carry = value / kLimb;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  out += std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i > 0; --i) {
    const std::string part = std::to_string(limbs[i - 1]);
    out.append(9 - part.size(), '0');
    out += part;
  }
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool IsJsonNumber(std::string_view t) {
  DecimalParts parts;
  if (t.starts_with('+') || !SplitCoreDecimal(t, parts) || parts.integer.empty()) return false;
  if (parts.integer.size() > 1 && parts.integer[0] == '0') return false;
  return !parts.dot || !parts.fraction.empty();
}

// JSON's form of a YAML core-schema number, appended; false when JSON has none (`.inf`, `.nan`).
bool AppendYamlNumberAsJson(std::string_view text, std::string& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    const bool hex = text[1] == 'x';
    const std::string_view digits = text.substr(2);
    if (!(hex ? AllOf(digits, IsHexDigit) : AllOf(digits, IsOctalDigit))) return false;
    AppendDecimal(digits, hex ? 16 : 8, out);
    return true;
  }
  DecimalParts parts;
  if (!SplitCoreDecimal(text, parts)) return false;
  if (parts.negative) out += '-';
  std::string_view integer = parts.integer;
  while (integer.size() > 1 && integer[0] == '0') integer.remove_prefix(1);
  if (integer.empty()) integer = "0";
  out += integer;
  if (parts.dot) {
    out += '.';
    out += parts.fraction.empty() ? std::string_view("0") : parts.fraction;
  }
  out += parts.exponent;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writers. Both recurse once per level of nesting: the reader bounds the depth of what it reads
// (400 by default) and the bundler what it builds, well within the stack.

class TreeTextWriter {
 public:
  // Reserved at once, the text is never copied as it grows, and a large one is not held twice.
  TreeTextWriter(std::size_t maxBytes, std::size_t sizeHint) : maxBytes_(maxBytes) {
    out_.reserve(std::min<std::size_t>(maxBytes, std::max<std::size_t>(sizeHint, 64 * 1024)));
  }

  std::expected<std::string, WriteFailure> Finish() {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(out_);
  }

 protected:
  // Checked after every scalar and key, so a tree whose aliases repeat a large part many times
  // stops at the limit, not after it is all written.
  bool Full() {
    if (!failure_ && out_.size() > maxBytes_) failure_ = WriteFailure{WriteFailure::Kind::TooLarge, {}};
    return failure_.has_value();
  }

  void Refuse(std::string_view value) {
    if (!failure_) failure_ = WriteFailure{WriteFailure::Kind::NotRepresentable, std::string(value)};
  }

  void Indent(std::size_t blanks) { out_.append(blanks, ' '); }

  std::string out_;
  std::size_t maxBytes_;
  std::optional<WriteFailure> failure_;
};

class JsonTreeWriter : public TreeTextWriter {
 public:
  using TreeTextWriter::TreeTextWriter;

  void Write(const Node& node, std::size_t indent) {
    switch (node.kind) {
      case NodeKind::Mapping: {
        const auto entries = node.Entries();
        if (entries.empty()) {
          out_ += "{}";
          return;
        }
        out_ += "{\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (i != 0) out_ += ",\n";
          Indent(indent + 2);
          WriteString(entries[i].key);
          out_ += ": ";
          if (Full()) return;
          Write(*entries[i].value, indent + 2);
          if (failure_) return;
        }
        out_ += '\n';
        Indent(indent);
        out_ += '}';
        return;
      }
      case NodeKind::Sequence: {
        const auto items = node.Items();
        if (items.empty()) {
          out_ += "[]";
          return;
        }
        out_ += "[\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i != 0) out_ += ",\n";
          Indent(indent + 2);
          Write(*items[i], indent + 2);
          if (failure_) return;
        }
        out_ += '\n';
        Indent(indent);
        out_ += ']';
        return;
      }
      case NodeKind::String: WriteString(node.Text()); break;
      case NodeKind::Null: out_ += "null"; break;
      case NodeKind::Boolean: {
        const std::string_view text = node.Text();
        out_ += !text.empty() && (text[0] == 't' || text[0] == 'T') ? "true" : "false";
        break;
      }
      case NodeKind::Integer:
      case NodeKind::Float:
        if (node.origin == TreeFormat::Json) {
          if (!IsJsonNumber(node.Text())) return Refuse(node.Text());
          out_ += node.Text();
        } else if (!AppendYamlNumberAsJson(node.Text(), out_)) {
          return Refuse(node.Text());
        }
        break;
    }
    Full();
  }

 private:
  void WriteString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
      }
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
  }
};

// Whether both a YAML 1.1 and a YAML 1.2 reader take this text, written plain, back as the same
// string. Kept narrow: a letter, `_`, `/` or `$` first (so no number, date, indicator or `.inf`),
// nothing that a plain scalar treats specially (`:`, `#`, quotes, brackets, commas), no blank at
// the end, and none of the words YAML 1.1 reads as a boolean or a null.
bool PlainIsSafe(std::string_view text) {
  if (text.empty() || text.back() == ' ') return false;
  const char first = text[0];
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (!letter && first != '_' && first != '/' && first != '$') return false;
  for (const char c : text) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c);
    if (!alphanumeric && std::string_view(" _./$-()+").find(c) == std::string_view::npos) return false;
  }
  if (text.size() > 5) return true;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kWords[] = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  return std::find(std::begin(kWords), std::end(kWords), lower) == std::end(kWords);
}

// libyaml takes an implicit key only within 1024 characters of its colon; a longer one is written
// as an explicit key (`? key`).
constexpr std::size_t kLongestImplicitKey = 1000;

class YamlTreeWriter : public TreeTextWriter {
 public:
  using TreeTextWriter::TreeTextWriter;

  void WriteRoot(const Node& node) {
    if (node.IsMapping() && !node.Entries().empty()) {
      WriteMapping(node, 0, false);
    } else if (node.IsSequence() && !node.Items().empty()) {
      WriteSequence(node, 0, false);
    } else {
      WriteInline(node);
      out_ += '\n';
      Full();
    }
  }

 private:
  // A scalar or an empty collection, on the current line.
  void WriteInline(const Node& node) {
    switch (node.kind) {
      case NodeKind::Mapping: out_ += "{}"; break;
      case NodeKind::Sequence: out_ += "[]"; break;
      case NodeKind::String: WriteString(node.Text()); break;
      case NodeKind::Null: out_ += node.Text().empty() ? std::string_view("null") : node.Text(); break;
      case NodeKind::Boolean: out_ += node.Text(); break;
      case NodeKind::Integer:
      case NodeKind::Float:
        if (!IsCoreInt(node.Text()) && !IsCoreFloat(node.Text())) return Refuse(node.Text());
        out_ += node.Text();
        break;
    }
  }

  static bool Block(const Node& node) {
    return (node.IsMapping() && !node.Entries().empty()) || (node.IsSequence() && !node.Items().empty());
  }

  // The entries at `indent`; the first one goes on the current line when `inLine` (after a dash).
  void WriteMapping(const Node& node, std::size_t indent, bool inLine) {
    for (const Entry& entry : node.Entries()) {
      if (!inLine) Indent(indent);
      inLine = false;
      const std::size_t keyStart = out_.size();
      WriteString(entry.key);
      if (out_.size() - keyStart > kLongestImplicitKey) {
        out_.insert(keyStart, "? ");
        out_ += '\n';
        Indent(indent);
      }
      out_ += ':';
      if (Full()) return;
      const Node& value = *entry.value;
      if (!Block(value)) {
        out_ += ' ';
        WriteInline(value);
        out_ += '\n';
      } else {
        out_ += '\n';
        if (value.IsMapping()) {
          WriteMapping(value, indent + 2, false);
        } else {
          WriteSequence(value, indent + 2, false);
        }
      }
      if (Full()) return;
    }
  }

  void WriteSequence(const Node& node, std::size_t indent, bool inLine) {
    for (const Node* item : node.Items()) {
      if (!inLine) Indent(indent);
      inLine = false;
      out_ += "- ";
      if (!Block(*item)) {
        WriteInline(*item);
        out_ += '\n';
      } else if (item->IsMapping()) {
        WriteMapping(*item, indent + 2, true);
      } else {
        WriteSequence(*item, indent + 2, true);
      }
      if (Full()) return;
    }
  }

  void WriteString(std::string_view text) {
    if (PlainIsSafe(text)) {
      out_ += text;
      return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto hexEscape = [this](unsigned code) {
      out_ += "\\x";
      out_ += kHex[code >> 4];
      out_ += kHex[code & 0xF];
    };
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    auto flush = [&](std::size_t width) {
      out_.append(text.data() + run, i - run);
      i += width;
      run = i;
    };
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      if (c < 0x80) {
        flush(1);
        switch (c) {
          case '"': out_ += "\\\""; break;
          case '\\': out_ += "\\\\"; break;
          case 0x00: out_ += "\\0"; break;
          case 0x07: out_ += "\\a"; break;
          case 0x08: out_ += "\\b"; break;
          case 0x09: out_ += "\\t"; break;
          case 0x0A: out_ += "\\n"; break;
          case 0x0B: out_ += "\\v"; break;
          case 0x0C: out_ += "\\f"; break;
          case 0x0D: out_ += "\\r"; break;
          case 0x1B: out_ += "\\e"; break;
          default: hexEscape(c);  // other C0 controls and DEL
        }
        continue;
      }
      // Multi-byte: the few characters libyaml refuses raw or reads as a line break.
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
      const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0U;
      if (c == 0xC2 && next < 0xA0) {  // C1 controls
        flush(2);
        if (next == 0x85) {
          out_ += "\\N";
        } else {
          hexEscape(next);
        }
      } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
        flush(3);
        out_ += third == 0xA8 ? "\\L" : "\\P";
      } else if (c == 0xEF && next == 0xBB && third == 0xBF) {
        flush(3);
        out_ += "\\uFEFF";
      } else if (c == 0xEF && next == 0xBF && (third == 0xBE || third == 0xBF)) {
        flush(3);
        out_ += third == 0xBE ? "\\uFFFE" : "\\uFFFF";
      } else {
        i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      }
    }
    i = std::min(i, text.size());
    out_.append(text.data() + run, i - run);
    out_ += '"';
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

// Overlong forms, UTF-16 surrogates, code points past U+10FFFF and sequences cut short are all
// invalid. Runs of ASCII are passed eight bytes at a time.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size && (LoadTreeWord(text.data() + i) & kTreeHighs) == 0) {
      i += 8;
      continue;
    }
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrowed for the leads that need it
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return i;  // a continuation byte, C0/C1 (overlong) or F5..FF
    }
    if (i + 1 >= size || bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (i + k >= size || !IsContinuationByte(bytes[i + k])) return i;
    }
    i += length;
  }
  return std::nullopt;
}

const Node* Node::Find(std::string_view key) const {
  const std::span<const Entry> entries = Entries();
  for (std::size_t i = entries.size(); i > 0; --i) {
    if (entries[i - 1].key == key) return entries[i - 1].value;
  }
  return nullptr;
}

void* Arena::Allocate(std::size_t bytes, std::size_t alignment) {
  const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
  if (capacity_ != 0 && start + bytes <= capacity_) {
    used_ = start + bytes;
    return blocks_.back().get() + start;
  }
  const std::size_t next = capacity_ == 0 ? kTreeFirstBlock : std::min(capacity_ * 2, kTreeLargestBlock);
  if (bytes > next / 4) {
    // A block of its own, behind the current one, which stays current.
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    std::byte* block = blocks_.back().get();
    if (capacity_ != 0) std::swap(blocks_[blocks_.size() - 1], blocks_[blocks_.size() - 2]);
    return block;
  }
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next));
  capacity_ = next;
  used_ = bytes;
  return blocks_.back().get();
}

Node* Arena::NewNode() { return new (Allocate(sizeof(Node), alignof(Node))) Node(); }

std::string_view Arena::Keep(std::string_view text) {
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

const Node* Arena::Scalar(NodeKind kind, TreeFormat origin, std::string_view text) {
  return MakeTreeScalar(*this, kind, origin, Keep(text));
}

const Node* Arena::Mapping(std::span<const Entry> entries) {
  Node* node = NewNode();
  node->kind = NodeKind::Mapping;
  node->size = NodeSize(entries.size());
  if (!entries.empty()) {
    auto* copy = static_cast<Entry*>(Allocate(entries.size_bytes(), alignof(Entry)));
    std::uninitialized_copy(entries.begin(), entries.end(), copy);
    node->data = copy;
  }
  return node;
}

const Node* Arena::Sequence(std::span<const Node* const> items) {
  Node* node = NewNode();
  node->kind = NodeKind::Sequence;
  node->size = NodeSize(items.size());
  if (!items.empty()) {
    auto* copy = static_cast<const Node**>(Allocate(items.size_bytes(), alignof(const Node*)));
    std::uninitialized_copy(items.begin(), items.end(), copy);
    node->data = copy;
  }
  return node;
}

std::expected<Document, ReadFailure> ReadDocument(std::string_view text, const ReadLimits& limits, Arena* into) {
  if (const std::optional<std::size_t> bad = FirstInvalidUtf8(text)) {
    ReadFailure failure = TreeFailure(ReadFailure::Kind::InvalidUtf8);
    failure.offset = *bad;
    return std::unexpected(std::move(failure));
  }
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(TreeFailure(ReadFailure::Kind::TooLarge));
  }
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

  Document document;
  if (into == nullptr) document.arena = std::make_unique<Arena>();
  Arena& arena = into != nullptr ? *into : *document.arena;
  {
    JsonTreeReader json(body, arena, limits.maxDepth);
    if (const Node* root = json.Read()) {
      document.root = root;
      document.format = TreeFormat::Json;
      return document;
    }
    if (json.refusal) return std::unexpected(std::move(*json.refusal));
    // Drops what the attempt made, unless the arena is the caller's (a failed attempt stops
    // early: YAML is rarely a long JSON prefix).
    if (into == nullptr) document.arena = std::make_unique<Arena>();
  }
  YamlTreeReader yaml(body, into != nullptr ? *into : *document.arena, limits);
  auto root = yaml.Read();
  if (!root) return std::unexpected(std::move(root.error()));
  document.root = *root;
  document.format = TreeFormat::Yaml;
  return document;
}

std::expected<std::string, WriteFailure> WriteJson(const Node& root, std::size_t maxBytes, std::size_t sizeHint) {
  JsonTreeWriter writer(maxBytes, sizeHint);
  writer.Write(root, 0);
  auto written = writer.Finish();
  if (!written) return written;
  *written += '\n';
  if (written->size() > maxBytes) return std::unexpected(WriteFailure{WriteFailure::Kind::TooLarge, {}});
  return written;
}

std::expected<std::string, WriteFailure> WriteYaml(const Node& root, std::size_t maxBytes, std::size_t sizeHint) {
  YamlTreeWriter writer(maxBytes, sizeHint);
  writer.WriteRoot(root);
  return writer.Finish();
}

}  // namespace plugin::definition

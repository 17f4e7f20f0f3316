/*
 * Turns a definition's text into a tree of nodes kept in an Arena, once the text proves to be
 * valid UTF-8 with a size that fits in 32 bits. ReadDocument first tries a strict JSON reader.
 * Only when that fails without a refusal does it read the text again as YAML through libyaml's
 * events. Both readers avoid recursion by keeping a stack of open collections, and gather children
 * in scratch vectors that each collection truncates back when it closes. The YAML reader also
 * resolves anchors, aliases and merge keys, and counts the bytes aliases expand to, so that a
 * small text cannot stand for a huge tree.
 */
#include <yaml.h>

#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "plugin/definition/document_tree.hpp"
#include "plugin/definition/libyaml_handles.hpp"
#include "plugin/definition/tree_scalars.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {
namespace {

using support::IsAsciiDigit;

// ---------------------------------------------------------------------------------------------
// UTF-8

constexpr std::uint64_t kTreeOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kTreeHighs = 0x8080808080808080ULL;

// memcpy reads eight bytes at any alignment without breaking aliasing rules. The caller must make
// sure eight bytes remain.
std::uint64_t LoadTreeWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Encodes one code point in one to four bytes. For example, U+00E9 (233) is below 0x800, so it
// becomes 0xC0|3 = 0xC3 and then 0x80|41 = 0xA9.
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
// JSON, read strictly: one value and blanks around it. Strings without escapes and the texts of
// numbers and literals point into the text read.

class JsonTreeReader {
 public:
  // The depth limit counts collections open at once, and it is checked even for an empty one. So
  // maxDepth 1 allows `[1]` but refuses `[{}]`, and maxDepth 0 refuses any collection.
  JsonTreeReader(std::string_view text, Arena& arena, int maxDepth)
      : at_(text.data()), end_(text.data() + text.size()), arena_(arena), maxDepth_(maxDepth) {}

  // The root, or null when the text is not one JSON value or is refused (then `refusal` is set).
  const Node* Read() {
    // Each turn reads the start of one value. A non-empty collection pushes a frame and loops back
    // for its first value. A scalar or empty collection is handed up through the collections it
    // completes.
    for (;;) {
      SkipBlanks();
      // Running out of text mid-value returns null with no refusal, which lets ReadDocument try
      // YAML.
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
          // The frame remembers where its children begin in the scratch vectors, because nested
          // collections push onto the same vectors above it.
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
          // Checked only here, so that a text which proves not to be JSON still falls through to
          // YAML instead of being refused.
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
        // After each value must come a comma or the frame's own closer. Anything else, including
        // the other kind of closer, means the text is not JSON.
        const char next = *at_++;
        if (next == ',') {
          if (top.mapping) {
            SkipBlanks();
            if (!ReadKey(top.key)) return nullptr;
          }
          // A comma leaves this loop to read the next value. A closer keeps climbing, because the
          // closed collection is itself a value for its parent.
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
  // key holds a mapping's key while its value is read. scratchStart is the index in entries_ or
  // items_ where this frame's children begin.
  struct OpenCollection {
    bool mapping;
    std::size_t scratchStart;
    std::string_view key;
  };

  void SkipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // Builds the node from the frame's slice of scratch, then truncates the scratch to the frame's
  // start, leaving the parent's children below it as they were.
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

  // Keys must be strings. On success, at_ stands just past the colon.
  bool ReadKey(std::string_view& key) {
    if (at_ == end_ || *at_ != '"' || !ReadString(key)) return false;
    SkipBlanks();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  // Chooses by the first byte. A letter must begin exactly one literal; anything else is parsed by
  // JSON's number grammar.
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
    // A leading zero stands alone, so `01` reads `0` and then fails at `1` as neither comma nor
    // closer. A fraction or an exponent needs at least one digit.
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
    // The kind follows the form: `-15` is an Integer, while `1.0` and `1e2` are Floats even though
    // their values are whole.
    return MakeTreeScalar(arena_, integer ? NodeKind::Integer : NodeKind::Float, TreeFormat::Json,
                          std::string_view(start, static_cast<std::size_t>(at_ - start)));
  }

  bool SkipDigits() {
    const char* start = at_;
    while (at_ != end_ && IsAsciiDigit(*at_)) ++at_;
    return at_ != start;
  }

  const Node* Literal(std::string_view word, NodeKind kind) {
    // A short or misspelled word fails. Letters after a full literal, as in `trueX`, are left for
    // the caller, where they fail as not a comma or closer.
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
      // Tests eight bytes per step. XOR with a repeated byte turns each match into zero, and (v -
      // 0x01…) & ~v sets the high bit of any zero byte. The third term flags bytes below 0x20, and
      // bytes of 0x80 and up are never flagged. A flagged word, including a rare false flag, goes
      // to the byte-by-byte check below.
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
    // From the first backslash on, the string is rebuilt in decoded_, starting with the plain
    // prefix already scanned.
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
          // A surrogate left unpaired is written as U+FFFD so that the rest of the text can still
          // be checked.
          if (code >= 0xD800 && code <= 0xDFFF) {
            loneSurrogate_ = true;  // refused once the whole text proves to be JSON
            code = 0xFFFD;
          }
          AppendUtf8(decoded_, code);
          break;
        }
        // Any other escape letter, such as `\x`, means the text is not JSON.
        default: return false;
      }
    }
    // The text ended inside the string.
    return false;
  }

  // Adds four hex digits onto `code`, which callers set to zero first. It fails when a byte is not
  // a hex digit or fewer than four bytes remain.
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
  // open_ is the stack of frames. entries_ and items_ are scratch shared by all open frames, and
  // each frame owns the tail from its scratchStart.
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
  // A quoted, untagged `'42'` is a String, while a plain `42` is judged by CoreKind. A core tag
  // whose text does not fit, as in `!!int abc`, falls back to String.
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
    // By default the text may expand to four times its size plus 64 MiB, so a 1 MiB text may reach
    // 68 MiB. An expandedBytes of 0 selects this default.
    const std::uint64_t defaultLimit = 4 * static_cast<std::uint64_t>(text.size()) + (64ULL << 20);
    expandedLimit_ = limits.expandedBytes == 0 ? defaultLimit : limits.expandedBytes;
  }

  std::expected<const Node*, ReadFailure> Read() {
    LibYamlParser parser;
    if (!parser.Ready()) return std::unexpected(TreeFailure(ReadFailure::Kind::Syntax, "out of memory"));
    yaml_parser_set_input_string(parser.Get(), reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    // The encoding is fixed to UTF-8, which ReadDocument has already checked.
    yaml_parser_set_encoding(parser.Get(), YAML_UTF8_ENCODING);
    for (;;) {
      LibYamlEvent event;
      if (yaml_parser_parse(parser.Get(), event.Get()) == 0) return std::unexpected(SyntaxFailure(*parser.Get()));
      switch ((*event).type) {
        // Only the first document of a stream is read; any later one is never parsed.
        case YAML_DOCUMENT_END_EVENT: return root_;
        case YAML_STREAM_END_EVENT: {
          ReadFailure failure = TreeFailure(ReadFailure::Kind::Syntax, "no document");
          failure.line = (*event).start_mark.line + 1;
          failure.column = (*event).start_mark.column + 1;
          return std::unexpected(std::move(failure));
        }
        // Handlers report trouble through failure_, which is checked after every event, so the
        // first problem ends the read.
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
  // size is the byte count the anchored node stands for when expanded, and each alias adds it
  // again. generation tells a reuse of the name apart. open stays set while the anchored
  // collection is still being read.
  struct Anchor {
    Node* node = nullptr;
    std::uint64_t size = 0;  // expanded
    std::uint64_t generation = 0;
    bool open = false;
  };

  // expandedAtStart is expanded_ before the collection's own byte, so closing it gives its full
  // expanded size. anchorGeneration is the generation its anchor got, used to detect the name
  // being defined again inside the collection.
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
    // libyaml's marks start at zero, so one is added to each.
    failure.line = parser.problem_mark.line + 1;
    failure.column = parser.problem_mark.column + 1;
    failure.offset = parser.problem_mark.index;
    if (parser.context != nullptr) {
      failure.problem += ' ';
      failure.problem += parser.context;
    }
    return failure;
  }

  // Keeps only the first failure; later ones are dropped.
  void Fail(ReadFailure::Kind kind, std::string problem = {}) {
    if (!failure_) failure_ = TreeFailure(kind, std::move(problem));
  }

  // Saturates at the uint64 maximum instead of wrapping, so repeated huge aliases still reach the
  // limit.
  void Expand(std::uint64_t bytes) {
    expanded_ = bytes > std::numeric_limits<std::uint64_t>::max() - expanded_ ? std::numeric_limits<std::uint64_t>::max()
                                                                                : expanded_ + bytes;
    if (expanded_ > expandedLimit_) Fail(ReadFailure::Kind::TooLarge);
  }

  // In a mapping, events alternate between key and value, and awaitingValue tells which one the
  // next node is.
  bool AtKey() const {
    return !open_.empty() && open_.back().node->kind == NodeKind::Mapping && !open_.back().awaitingValue;
  }

  // A name may be anchored again. A fresh generation with the node cleared makes an alias read
  // before this node closes fail as an open anchor.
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
    // Each scalar counts its length plus one; `abc` counts 4.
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
    // A key scalar becomes a node only so that its anchor can name it. It is never delivered,
    // since the frame holds the key's text.
    if (!key) Deliver(node);
  }

  void OnAlias(const yaml_event_t& event) {
    const std::string_view name = YamlChars(event.data.alias.anchor);
    const auto found = anchors_.find(std::string(name));
    if (found == anchors_.end()) return Fail(ReadFailure::Kind::NotTree, "an alias to an unknown anchor");
    Anchor& anchor = found->second;
    if (anchor.open) return Fail(ReadFailure::Kind::NotTree, "an alias inside the node its anchor names");
    // The node will now stand in more than one place in the tree.
    anchor.node->shared = true;
    // An alias costs the full expanded size of its node, so aliases multiply: ten aliases of an
    // anchor worth 1000 bytes add 10000, and an anchored list of those ten is worth 10000 to each
    // alias of it.
    Expand(anchor.size);
    if (AtKey()) {
      if (!anchor.node->IsScalar()) return Fail(ReadFailure::Kind::NotTree, "a mapping or list as a key");
      OpenCollection& mapping = open_.back();
      // A scalar alias used as a key gives its text. It is never a merge key, even if that text is
      // `<<`.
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
    // Expand(1) above has already counted this collection's byte, so starting one lower puts that
    // byte inside the collection's anchored size.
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
      // If Merge fails on a merge value that is not a mapping, the read stops here.
      const std::span<const Entry> entries = open.merges ? Merge(written) : written;
      if (failure_) return;
      const Node* made = arena_.Mapping(entries);
      // The node was allocated when the collection opened, so that an anchor could name it. It now
      // takes the built node's size and data in place.
      node->size = made->size;
      node->data = made->data;
      entries_.resize(open.scratchStart);
    } else {
      const Node* made = arena_.Sequence(std::span<const Node* const>(items_).subspan(open.scratchStart));
      node->size = made->size;
      node->data = made->data;
      items_.resize(open.scratchStart);
    }
    // The anchor is updated only when its name was not defined again inside this collection;
    // otherwise the later definition stands.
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
      // Only the first top-level node becomes the root.
      if (root_ == nullptr) root_ = node;
      return;
    }
    OpenCollection& top = open_.back();
    if (top.node->kind == NodeKind::Sequence) {
      items_.push_back(node);
      return;
    }
    // A merge key's value is stored under the marker's own address, which lets Merge pick it out
    // among the entries.
    if (top.mergeValue) {
      entries_.push_back({std::string_view(kTreeMergeMark, 2), node});
      top.merges = true;
    } else {
      entries_.push_back({top.key, node});
    }
    top.awaitingValue = false;
    top.mergeValue = false;
  }

  // Compares addresses, not text, so a quoted "<<" key points into the arena and stays an ordinary
  // key.
  static bool IsMergeMark(const Entry& entry) { return entry.key.data() == kTreeMergeMark; }

  // The entries of a mapping with its merge keys replaced by the entries they bring: the keys the
  // mapping writes itself win, and among the mappings merged the earlier wins.
  std::span<const Entry> Merge(std::span<const Entry> written) {
    // Take `{<<: [*a, *b], x: 1}` with a = {x: 0, y: 1} and b = {y: 2, z: 3}. The result is y: 1,
    // z: 3, x: 1, with merged entries standing where the merge key stood.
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
      // Keys brought from one source are marked taken only after that source is done, so no later
      // source can override them.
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
    // merged_ is reused by the next mapping with merge keys, and OnClose builds its node before
    // that happens.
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
  // Keyed by name. A later anchor of the same name replaces the earlier one for aliases that
  // follow it.
  std::unordered_map<std::string, Anchor> anchors_;
};

}  // namespace

// Overlong forms, UTF-16 surrogates, code points past U+10FFFF and sequences cut short are all
// invalid. Runs of ASCII are passed eight bytes at a time.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Skips eight bytes at once when none has its high bit set.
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
    // For example, E0 80 80 is an overlong form and fails on its second byte, which is below A0.
    // F4 90 80 80 would pass U+10FFFF and fails because its second byte is above 8F.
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
    // Only the second byte has a narrowed range; later bytes need only be continuation bytes.
    if (i + 1 >= size || bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (i + k >= size || !IsContinuationByte(bytes[i + k])) return i;
    }
    i += length;
  }
  return std::nullopt;
}

std::expected<Document, ReadFailure> ReadDocument(std::string_view text, const ReadLimits& limits, Arena* into) {
  // Checked on the whole text, byte order mark included, so the offset counts from the text's
  // first byte.
  if (const std::optional<std::size_t> bad = FirstInvalidUtf8(text)) {
    ReadFailure failure = TreeFailure(ReadFailure::Kind::InvalidUtf8);
    failure.offset = *bad;
    return std::unexpected(std::move(failure));
  }
  // A text longer than the uint32 maximum is refused whole.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(TreeFailure(ReadFailure::Kind::TooLarge));
  }
  std::string_view body = text;
  // A UTF-8 byte order mark is dropped before either reader sees the text.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);

  Document document;
  // With no arena from the caller, the document owns a new one.
  if (into == nullptr) document.arena = std::make_unique<Arena>();
  Arena& arena = into != nullptr ? *into : *document.arena;
  {
    JsonTreeReader json(body, arena, limits.maxDepth);
    if (const Node* root = json.Read()) {
      document.root = root;
      document.format = TreeFormat::Json;
      return document;
    }
    // A refusal means the text was JSON but too deep or held a lone surrogate, and YAML is not
    // tried.
    if (json.refusal) return std::unexpected(std::move(*json.refusal));
    // Drops what the attempt made, unless the arena is the caller's (a failed attempt stops
    // early: YAML is rarely a long JSON prefix).
    if (into == nullptr) document.arena = std::make_unique<Arena>();
  }
  // The YAML reader builds into a fresh arena, or into the caller's arena, which keeps whatever
  // the JSON attempt left in it.
  YamlTreeReader yaml(body, into != nullptr ? *into : *document.arena, limits);
  auto root = yaml.Read();
  if (!root) return std::unexpected(std::move(root.error()));
  document.root = *root;
  document.format = TreeFormat::Yaml;
  return document;
}

}  // namespace plugin::definition

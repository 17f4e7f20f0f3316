// The documents of a split definition as trees that keep what was written: keys in their order,
// every scalar's text (a number stays `0x1F` or `1e400` until it is written), read from JSON or
// from YAML by the YAML 1.2 core schema, and written back as JSON or as YAML that any reader takes
// back as the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace plugin::definition {

enum class NodeKind : std::uint8_t { Null, Boolean, Integer, Float, String, Mapping, Sequence };

// The syntax a document was written in; for a scalar, the grammar its text follows.
enum class TreeFormat : std::uint8_t { Json, Yaml };

struct Node;

// One entry of a mapping. A key is a string: a YAML key's text as written (`200:` is "200").
struct Entry {
  std::string_view key;
  const Node* value;
};

// A node of a tree. Nodes are never changed once made; a YAML alias is the very node its anchor
// names (`shared` is then set on it), so a tree may hold one node in several places.
//
// A String's text is its value (escapes decoded). A Null, Boolean, Integer or Float keeps the text
// as written (`~`, `True`, `0o17`, `.5`, `-1e400`), in the grammar `origin` names: JSON's, or
// YAML 1.2's core schema.
struct Node {
  NodeKind kind = NodeKind::Null;
  TreeFormat origin = TreeFormat::Json;
  bool shared = false;  // named by a YAML alias: it may stand in several places
  std::uint32_t size = 0;
  const void* data = nullptr;

  bool IsMapping() const { return kind == NodeKind::Mapping; }
  bool IsSequence() const { return kind == NodeKind::Sequence; }
  bool IsScalar() const { return kind != NodeKind::Mapping && kind != NodeKind::Sequence; }
  bool IsString() const { return kind == NodeKind::String; }
  // A scalar's text (empty for a collection).
  std::string_view Text() const {
    return IsScalar() ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  }
  std::span<const Entry> Entries() const {
    return IsMapping() ? std::span<const Entry>(static_cast<const Entry*>(data), size) : std::span<const Entry>();
  }
  std::span<const Node* const> Items() const {
    return IsSequence() ? std::span<const Node* const>(static_cast<const Node* const*>(data), size)
                        : std::span<const Node* const>();
  }
  // The value of the last entry with this key (as most readers take a repeated key), or null.
  const Node* Find(std::string_view key) const;
};

// Owns nodes and the texts they refer to; what it hands out lives as long as it does.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  const Node* Scalar(NodeKind kind, TreeFormat origin, std::string_view text);  // text copied
  const Node* String(std::string_view value) { return Scalar(NodeKind::String, TreeFormat::Json, value); }
  const Node* Mapping(std::span<const Entry> entries);        // entries copied, keys not
  const Node* Sequence(std::span<const Node* const> items);  // copied
  std::string_view Keep(std::string_view text);              // a copy that lives as long as the arena
  Node* NewNode();

 private:
  void* Allocate(std::size_t bytes, std::size_t alignment);
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// A document read: its root, the format it was written in, and the arena that holds its nodes.
// Strings may point into the text that was read: keep the text as long as the document.
struct Document {
  const Node* root = nullptr;
  TreeFormat format = TreeFormat::Json;
  std::unique_ptr<Arena> arena;
};

// The offset of the first byte of the text's first invalid UTF-8 sequence, or nothing when it is
// all valid.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);

// Why a text could not be read as a tree; the bundler words it for the user.
struct ReadFailure {
  enum class Kind {
    Syntax,       // neither JSON nor YAML: `line` and `column` (from 1) and the parser's `problem`
    InvalidUtf8,  // `offset`: the byte where the invalid sequence starts
    TooDeep,      // nests deeper than the limit
    TooLarge,     // YAML aliases would expand it beyond the limit
    NotTree,      // YAML that has no JSON form: a mapping or list as a key, an unknown alias
  };
  Kind kind = Kind::Syntax;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;
  std::string problem;  // English, from the parser
};

struct ReadLimits {
  int maxDepth = 400;  // nesting of mappings and lists
  // What the tree may reach with every alias expanded, in bytes of its scalars and keys.
  std::size_t expandedBytes = 0;  // 0: four times the text's size plus 64 MiB
};

// The text as a tree: JSON when the whole text is one JSON value, else the first YAML document.
// Invalid UTF-8 is refused, never replaced. YAML: plain scalars typed by the core schema (null,
// booleans, integers, floats; anything else is a string, `yes` and `0b1` included); quoted and
// block scalars are strings; `!!str`, `!!int`, `!!float`, `!!bool`, `!!null` force their type;
// a plain `<<` key merges the mapping (or mappings) it names, keys written in the mapping winning,
// while a quoted "<<" is an ordinary key.
// `into`: an arena of the caller's that takes the nodes (the document then has none of its own),
// so that the many small documents of a split definition share its blocks.
std::expected<Document, ReadFailure> ReadDocument(std::string_view text, const ReadLimits& limits = {},
                                                  Arena* into = nullptr);

// Why a tree could not be written.
struct WriteFailure {
  enum class Kind {
    NotRepresentable,  // a value the output cannot hold (`.inf` or `.nan` into JSON): `value` as written
    TooLarge,          // the text would exceed the limit
  };
  Kind kind = Kind::TooLarge;
  std::string value;
};

// JSON indented by two blanks, ending in a line feed. Numbers keep their text where JSON reads it
// as the same number; others are written as JSON's form of the exact same value (`0x1F` is `31`,
// `+.5` is `0.5`), never through a double. Strings are escaped only where JSON requires it.
// `sizeHint`: the size the text is expected to reach, reserved at once.
std::expected<std::string, WriteFailure> WriteJson(const Node& root, std::size_t maxBytes, std::size_t sizeHint = 0);

// YAML in block style, ending in a line feed. Numbers keep their text where YAML 1.2 reads it as
// the same number (a JSON number always is). A string or key is written plain only where both a
// YAML 1.1 and a YAML 1.2 reader take it back as that string; otherwise double-quoted, with every
// character that libyaml refuses or reads as a line break escaped (`\x7F`, `\x85`/`\N`, `\L`, `\P`).
std::expected<std::string, WriteFailure> WriteYaml(const Node& root, std::size_t maxBytes, std::size_t sizeHint = 0);

}  // namespace plugin::definition

#include <algorithm>
#include <string>

#include "plugin/definition/document_tree.hpp"
#include "plugin/definition/tree_scalars.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {
namespace {

using support::IsAsciiDigit;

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

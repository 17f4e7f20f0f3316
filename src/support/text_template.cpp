#include "support/text_template.hpp"

#include <memory>
#include <vector>

#include "support/ascii.hpp"

namespace support {
namespace {

// A field chain such as ".Flags" or ".A.B"; empty for ".".
struct Path {
  // One entry per dotted step: ".A.B" gives A then B, and "." gives none, so Evaluate returns dot
  // itself.
  std::vector<std::string> fields;
  std::string text;  // as written, for error messages
  std::size_t position = 0;
};

struct Node {
  enum class Kind { kText, kPrint, kIf, kWith, kRange };
  Kind kind = Kind::kText;
  std::string text;  // kText
  Path path;         // the others
  std::vector<std::unique_ptr<Node>> body;
  std::vector<std::unique_ptr<Node>> otherwise;  // after {{else}}
};
using Nodes = std::vector<std::unique_ptr<Node>>;

bool IsIdentifierChar(char c, bool first) {
  return c == '_' || IsAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80 || (!first && IsAsciiDigit(c));
}

std::string Where(std::string_view source, std::size_t position, bool withColumn) {
  const std::string_view before = source.substr(0, position);
  std::size_t line = 1;
  for (const char c : before) line += c == '\n' ? 1 : 0;
  std::string out = "template: :" + std::to_string(line);
  if (withColumn) {
    const auto newline = before.rfind('\n');
    const std::size_t column = newline == std::string_view::npos ? position : position - newline - 1;
    out += ":" + std::to_string(column);
  }
  return out + ": ";
}

class TemplateParser {
 public:
  explicit TemplateParser(std::string_view source) : source_(source) {}

  Expected<Nodes> Run() {
    Nodes nodes;
    std::string end;
    auto status = ParseList(nodes, end);
    if (!status) return std::unexpected(status.error());
    // A top-level {{end}} or {{else}} has nothing to close, so its word coming back here is an
    // error at endPosition_.
    if (!end.empty()) return Fail(Where(source_, endPosition_, false) + "unexpected {{" + end + "}}");
    return nodes;
  }

 private:
  // Parses nodes up to the end of input or an {{else}}/{{end}}, whose word lands in `end`.
  Status ParseList(Nodes& nodes, std::string& end) {
    for (;;) {
      const std::size_t open = source_.find("{{", at_);
      // Literal text runs up to the next "{{", or to the end of input when none is left.
      std::string_view text = source_.substr(at_, open == std::string_view::npos ? std::string_view::npos : open - at_);
      if (open == std::string_view::npos) {
        AddText(nodes, text);
        at_ = source_.size();
        return {};
      }
      std::size_t inner = open + 2;
      // "{{- " trims the white space before the action
      if (inner + 1 < source_.size() && source_[inner] == '-' && IsAsciiSpace(source_[inner + 1])) {
        while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
        // Skips the dash and the white space that must follow it; "{{-x}}" has no such space, so
        // its dash stays part of the word.
        inner += 2;
      }
      AddText(nodes, text);
      const std::size_t close = source_.find("}}", inner);
      if (close == std::string_view::npos) return Fail(Where(source_, open, false) + "unclosed action");
      std::string_view content = source_.substr(inner, close - inner);
      // The cursor moves past "}}" before the content is examined, so a comment's continue resumes
      // right after it.
      at_ = close + 2;
      // " -}}" trims the white space after it
      if (content.size() >= 2 && content.back() == '-' && IsAsciiSpace(content[content.size() - 2])) {
        content.remove_suffix(2);
        // The trim applies to whatever text AddText gets next, possibly inside a block body or
        // after its {{end}}.
        trimNext_ = true;
      }
      while (!content.empty() && IsAsciiSpace(content.front())) content.remove_prefix(1);
      while (!content.empty() && IsAsciiSpace(content.back())) content.remove_suffix(1);
      if (content.starts_with("/*")) {
        if (!content.ends_with("*/") || content.size() < 4) return Fail(Where(source_, open, false) + "unclosed comment");
        continue;
      }
      std::vector<std::pair<std::string_view, std::size_t>> words;
      for (std::size_t i = 0; i < content.size();) {
        while (i < content.size() && IsAsciiSpace(content[i])) ++i;
        const std::size_t start = i;
        while (i < content.size() && !IsAsciiSpace(content[i])) ++i;
        if (i > start) {
          // The word's offset in the whole source comes from the view's data pointer, since
          // content is a view into source_.
          const std::size_t position = static_cast<std::size_t>(content.data() - source_.data()) + start;
          words.emplace_back(content.substr(start, i - start), position);
        }
      }
      if (words.empty()) return Fail(Where(source_, open, false) + "missing value for command");
      const std::string_view word = words[0].first;
      if (word == "end" || word == "else") {
        if (words.size() > 1) {
          return Fail(Where(source_, open, false) + "unexpected \"" + std::string(words[1].first) + "\" in " +
                      std::string(word));
        }
        end = std::string(word);
        endPosition_ = open;
        return {};
      }
      if (word == "if" || word == "with" || word == "range") {
        if (words.size() < 2) return Fail(Where(source_, open, false) + "missing value for " + std::string(word));
        if (words.size() > 2) {
          return Fail(Where(source_, open, false) + "unexpected \"" + std::string(words[2].first) + "\" in " +
                      std::string(word));
        }
        auto path = ParsePath(words[1].first, words[1].second);
        if (!path) return std::unexpected(path.error());
        auto node = std::make_unique<Node>();
        node->kind = word == "if" ? Node::Kind::kIf : (word == "with" ? Node::Kind::kWith : Node::Kind::kRange);
        node->path = std::move(*path);
        std::string bodyEnd;
        // The body is parsed with the same cursor and stops at the matching else or end, or at end
        // of input with bodyEnd left empty.
        if (auto s = ParseList(node->body, bodyEnd); !s) return s;
        if (bodyEnd == "else") {
          bodyEnd.clear();
          if (auto s = ParseList(node->otherwise, bodyEnd); !s) return s;
          // Only one {{else}} per block: a second one where end was expected fails.
          if (bodyEnd == "else") return Fail(Where(source_, endPosition_, false) + "expected end; found {{else}}");
        }
        // Input ran out before {{end}}, so the error points at the end of the source.
        if (bodyEnd.empty()) return Fail(Where(source_, source_.size(), false) + "unexpected EOF");
        nodes.push_back(std::move(node));
        continue;
      }
      if (words.size() > 1) {
        return Fail(Where(source_, open, false) + "can't give argument to non-function " + std::string(word));
      }
      auto path = ParsePath(word, words[0].second);
      if (!path) return std::unexpected(path.error());
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::kPrint;
      node->path = std::move(*path);
      nodes.push_back(std::move(node));
    }
  }

  void AddText(Nodes& nodes, std::string_view text) {
    if (trimNext_) {
      while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
      trimNext_ = false;
    }
    if (text.empty()) return;
    auto node = std::make_unique<Node>();
    node->text = std::string(text);
    nodes.push_back(std::move(node));
  }

  Expected<Path> ParsePath(std::string_view word, std::size_t position) {
    Path path;
    path.text = std::string(word);
    path.position = position;
    if (word == ".") return path;
    // Any word not starting with "." is refused: an identifier-like one as an undefined function,
    // anything else as unexpected.
    if (word.empty() || word[0] != '.') {
      if (IsIdentifierChar(word[0], true)) {
        return Fail(Where(source_, position, false) + "function \"" + std::string(word) + "\" not defined");
      }
      return Fail(Where(source_, position, false) + "unexpected \"" + std::string(word) + "\" in command");
    }
    std::size_t i = 0;
    while (i < word.size()) {
      // Each step must be "." followed by an identifier start, so ".A..B", ".A." and ".9" fail as
      // bad fields.
      if (word[i] != '.' || i + 1 >= word.size() || !IsIdentifierChar(word[i + 1], true)) {
        return Fail(Where(source_, position, false) + "bad field \"" + std::string(word) + "\"");
      }
      std::size_t j = i + 1;
      while (j < word.size() && IsIdentifierChar(word[j], false)) ++j;
      path.fields.emplace_back(word.substr(i + 1, j - i - 1));
      i = j;
    }
    return path;
  }

  std::string_view source_;
  std::size_t at_ = 0;
  std::size_t endPosition_ = 0;
  bool trimNext_ = false;
};

class Renderer {
 public:
  explicit Renderer(std::string_view source) : source_(source) {}

  Status Render(const Nodes& nodes, const Value& dot, std::string& out) {
    for (const auto& node : nodes) {
      if (node->kind == Node::Kind::kText) {
        out += node->text;
        continue;
      }
      auto value = Evaluate(node->path, dot);
      if (!value) return std::unexpected(value.error());
      switch (node->kind) {
        case Node::Kind::kPrint:
          out += *value != nullptr ? (*value)->String() : "<no value>";
          break;
        case Node::Kind::kIf:
        case Node::Kind::kWith: {
          // A value is true when present and not IsEmpty; only with moves dot to it, and only in
          // the true branch, while if keeps the outer dot.
          const bool truth = *value != nullptr && !(*value)->IsEmpty();
          const Value& inner = node->kind == Node::Kind::kWith && truth ? **value : dot;
          if (auto s = Render(truth ? node->body : node->otherwise, inner, out); !s) return s;
          break;
        }
        case Node::Kind::kRange:
          if (auto s = Range(*node, *value, dot, out); !s) return s;
          break;
        case Node::Kind::kText:
          break;
      }
    }
    return {};
  }

 private:
  Status Range(const Node& node, const Value* value, const Value& dot, std::string& out) {
    // A missing value is no error for range: the else branch renders with the outer dot.
    if (value == nullptr) return Render(node.otherwise, dot, out);  // no value: nothing to iterate
    const Value& v = *value;
    std::vector<const Value*> elements;
    if (const auto* list = v.AsList()) {
      for (const auto& e : *list) elements.push_back(&e);
    } else if (const auto* map = v.AsMap()) {
      // A map yields its values in its own iteration order; the keys are not reachable from the
      // body.
      for (const auto& [key, e] : *map) elements.push_back(&e);
    } else {
      return Fail(Where(source_, node.path.position, true) + "executing \"\" at <" + node.path.text +
                  ">: range can't iterate over " + v.String());
    }
    // An empty list or map renders the else branch, like a false if.
    if (elements.empty()) return Render(node.otherwise, dot, out);
    for (const Value* e : elements) {
      if (auto s = Render(node.body, *e, out); !s) return s;
    }
    return {};
  }

  // The value the path names, null when there is none ("<no value>").
  Expected<const Value*> Evaluate(const Path& path, const Value& dot) {
    // Walks the fields from dot: a nil value or a missing key ends the walk with null, while a
    // field of anything that is not a map is an error; for .A.B with no A the print shows "<no
    // value>".
    const Value* current = &dot;
    for (const auto& field : path.fields) {
      if (current->IsNil()) return nullptr;
      const auto* map = current->AsMap();
      if (map == nullptr) {
        return Fail(Where(source_, path.position, true) + "executing \"\" at <" + path.text +
                    ">: can't evaluate field " + field + " in type " + current->TypeName());
      }
      const auto it = map->find(field);
      if (it == map->end()) return nullptr;
      current = &it->second;
    }
    return current;
  }

  std::string_view source_;
};

}  // namespace

Expected<std::string> RenderTemplate(std::string_view text, const Value& dot) {
  // The whole template is parsed before any rendering, so a syntax error yields no output; the
  // source goes to Renderer only for error positions.
  auto nodes = TemplateParser(text).Run();
  if (!nodes) return std::unexpected(nodes.error());
  std::string out;
  if (auto status = Renderer(text).Render(*nodes, dot, out); !status) return std::unexpected(status.error());
  return out;
}

}  // namespace support

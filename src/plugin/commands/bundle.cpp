/*
 * Turns an OpenAPI or Swagger definition whose "$ref"s reach into other documents into one
 * document. BundleDefinition parses the root and hands it to Bundler, which walks every node. A
 * reference into another document, or a fragment reference inside a document brought in, is loaded
 * through a DocumentSource, copied and walked in turn. The copy is then either inlined or added as
 * a named entry of a components or definitions section, with the reference rewritten. placed_
 * records where each target went, so each is copied once and cycles end as local references.
 * LocalFileSource reads files under the definition's folder or the working directory,
 * SameOriginSource fetches from the root URL's origin, and any refusal is thrown as Failure and
 * returned as the error.
 */
#include "plugin/commands/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/commands/document_tree.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"
#include "support/unique_fd.hpp"

namespace plugin::commands {
namespace {

using i18n::TOrEnglish;

// A failure to follow one reference: the reason, before the referring document and the
// reference are known.
std::unexpected<support::Error> Reason(std::string reason) { return support::Fail(std::move(reason)); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" followed by two hex digits becomes that byte ("%2F" gives "/"); any other "%", such as one
// too near the end, is kept as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A URI scheme ("http", "file") before the first ":", or "".
std::string_view SchemeOf(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};  // "C:" is no scheme worth a name
  const char first = reference[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = reference[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
  }
  return reference.substr(0, colon);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Always returns at least one part, with empty parts kept: "a//b" gives "a", "" and "b", and ""
// gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "." and ".." are path steps, not hidden names; ".git" is hidden.
bool HiddenName(std::string_view name) { return name.size() > 1 && name.front() == '.' && name != ".."; }

// The folder part of a path: "a/b.yaml" gives "a", "/x" gives "/", and a bare name gives ".".
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Symbolic links and dot steps are resolved; on failure the result is empty and errno is left in
// *error.
std::string RealPath(const std::string& path, int* error) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *error = errno;
    return {};
  }
  return buffer;
}

// The rest of `path` below `tree` (real paths), or nothing when it is not inside.
std::optional<std::string_view> Below(std::string_view path, std::string_view tree) {
  // Below the file-system root every real path is inside; the rest drops the leading "/".
  if (tree == "/") return path.substr(1);
  if (path == tree) return std::string_view();
  // The boundary must be a "/": "/srv/api/x" is below "/srv/api" with the rest "x", but
  // "/srv/apix" is not below it.
  if (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/') {
    return path.substr(tree.size() + 1);
  }
  return std::nullopt;
}

// --- JSON pointers -------------------------------------------------------------------------

std::string EscapeToken(std::string_view token) {
  // JSON pointer escaping, "~" as "~0" and "/" as "~1", one character at a time, so a name holding
  // "~1" becomes "~01" and never reads back as "/".
  std::string out;
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// A pointer as a fragment: its tokens escaped, and the characters a fragment may not hold
// percent-encoded.
std::string FragmentOf(const std::vector<std::string>& tokens) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const auto& token : tokens) {
    out += '/';
    for (const char c : EscapeToken(token)) {
      const auto byte = static_cast<unsigned char>(c);
      // "%" itself is encoded so that PercentDecode in PointerTokens gives back the same bytes; a
      // token "a b" becomes "#/a%20b".
      if (byte < 0x20 || byte == 0x7F || c == '%' || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
          c == '\\' || c == '^' || c == '`' || c == '|') {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      } else {
        out += c;
      }
    }
  }
  return out;
}

// The tokens of a fragment ("" or "/a/b~1c"), or nothing when it is no JSON pointer.
std::optional<std::vector<std::string>> PointerTokens(std::string_view fragment) {
  // Decoded first, then split and unescaped: "/a~1b/c" gives "a/b" and "c", "" gives no tokens
  // (the whole document), and "abc" or a "~2" is no pointer.
  const std::string decoded = PercentDecode(fragment);
  std::vector<std::string> tokens;
  if (decoded.empty()) return tokens;
  if (decoded.front() != '/') return std::nullopt;
  for (const auto part : Split(std::string_view(decoded).substr(1), '/')) {
    std::string token;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] != '~') {
        token += part[i];
      } else if (i + 1 < part.size() && (part[i + 1] == '0' || part[i + 1] == '1')) {
        token += part[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        return std::nullopt;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

const Tree* Evaluate(const Tree& tree, const std::vector<std::string>& tokens) {
  const Tree* at = &tree;
  for (const auto& token : tokens) {
    if (at->is_object()) {
      const auto found = at->find(token);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else if (at->is_array()) {
      // An array index is digits with no leading zero and at most 9 of them, so `index` cannot
      // overflow; "-" and "01" resolve to nothing.
      if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// --- The walk ------------------------------------------------------------------------------

enum class RootKind { OpenApi3, Swagger2, Other };

struct Document {
  DocumentName name;
  Tree tree;
};

// A section of the root that receives copied targets. `taken` holds every name already used there,
// the root's own and those given out, and `added` holds the entries, attached only when the walk
// is over.
struct Section {
  std::vector<std::string> path;  // in the root, such as {"components", "schemas"}
  std::set<std::string> taken;
  std::vector<std::pair<std::string, Tree>> added;
};

struct Failure {
  support::Error error;
};

class Bundler {
 public:
  Bundler(Tree& root, const DocumentName& rootName, DocumentSource& source, const BundleLimits& limits)
      : root_(root), source_(source), limits_(limits) {
    // The root is registered with an empty tree. placed_ maps its whole document to the empty
    // path, so every pointer into it is matched in Reference's placed_ loop and checked against
    // root_, never against this tree.
    documents_.emplace(rootName.id, Document{rootName, Tree()});
    placed_[{rootName.id, {}}] = {};
    // Decided by the root's top-level key, "openapi" before "swagger".
    kind_ = root.is_object() && root.contains("openapi")   ? RootKind::OpenApi3
            : root.is_object() && root.contains("swagger") ? RootKind::Swagger2
                                                           : RootKind::Other;
    rootId_ = rootName.id;
  }

  // Rewrites the root in place; true when anything was brought in or rewritten.
  bool Run() {
    std::vector<std::string> path;
    Walk(root_, documents_.at(rootId_).name, path);
    // Entries are attached only after the walk, so no container the walk is iterating changes
    // under it.
    for (auto& [key, section] : sections_) {
      if (section.added.empty()) continue;
      Tree* at = &root_;
      for (const auto& token : section.path) at = &(*at)[token];
      for (auto& [name, value] : section.added) (*at)[name] = std::move(value);
    }
    return changed_;
  }

  std::vector<DocumentName> BroughtIn() const {
    std::vector<DocumentName> names;
    // Documents in the order they were loaded; the root is not in order_.
    for (const auto& id : order_) names.push_back(documents_.at(id).name);
    return names;
  }

 private:
  // Thrown as Failure and caught in BundleDefinition, so a refusal anywhere ends the whole bundle
  // with this message.
  [[noreturn]] void Refuse(const DocumentName& from, std::string_view reference, const std::string& reason) {
    throw Failure{support::Error(TOrEnglish(
        "The OpenAPI definition cannot be sent as one document: '{{.Document}}' refers to '{{.Reference}}', which "
        "cannot be brought in:\n{{.Reason}}",
        {{"Document", kit::terminal::ColorizeBold(support::ShownText(from.shown), 34)},
         {"Reference", kit::terminal::ColorizeBold(support::ShownText(reference), 34)},
         {"Reason", kit::terminal::Colorize(support::ShownText(reason), 37)}}))};
  }

  // The walk's nesting, through references included, stays within the limit: the stack is
  // bounded whatever the documents hold.
  struct Nesting {
    // Decrements on every exit, a thrown Failure included.
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    int& depth_;
  };

  void Walk(Tree& node, const DocumentName& holder, std::vector<std::string>& path) {
    const Nesting nesting(depth_);
    // Depth counts every Walk level, and a copied target is walked from inside the reference that
    // brought it, so a chain of references adds its documents' nesting to the referrer's.
    if (depth_ > limits_.depth) {
      throw Failure{support::Error(TOrEnglish(
          "The OpenAPI definition cannot be sent as one document: its references and nesting go deeper than "
          "{{.Depth}} levels (in '{{.Document}}').",
          {{"Depth", std::to_string(limits_.depth)},
           {"Document", kit::terminal::ColorizeBold(support::ShownText(holder.shown), 34)}}))};
    }
    if (node.is_object()) {
      const auto ref = node.find("$ref");
      if (ref != node.end() && ref->is_string()) {
        // A reference replaced by its target is done; one kept may have siblings to walk.
        if (Reference(node, ref->get<std::string>(), holder, path)) return;
      }
      for (auto& [key, value] : node.items()) {
        // The reference itself was already handled, rewritten or left, and is not walked as a
        // value.
        if (key == "$ref") continue;
        path.push_back(key);
        Walk(value, holder, path);
        path.pop_back();
      }
    } else if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        path.push_back(std::to_string(i));
        Walk(node[i], holder, path);
        path.pop_back();
      }
    }
  }

  const Document& Load(const DocumentName& from, std::string_view reference, const DocumentName& name) {
    // A document already loaded costs nothing more against the limits and is read only once.
    if (const auto found = documents_.find(name.id); found != documents_.end()) return found->second;
    // Counts documents brought in; the root is not among them.
    if (order_.size() >= limits_.documents) {
      Refuse(from, reference,
             TOrEnglish("the definition refers to more than {{.Count}} documents",
                        {{"Count", std::to_string(limits_.documents)}}));
    }
    // The source is given only the bytes still unspent: with a 1000-byte total and 700 bytes read,
    // the next read may take 300.
    const std::size_t left = limits_.totalBytes - bytes_;
    auto text = source_.Read(name, left);
    if (!text) Refuse(from, reference, text.error().message);
    bytes_ += text->size();
    // Aliases may expand a small text into a large tree: a bound proportional to its size.
    auto parsed = ParseDocument(*text, 16 * text->size() + 100000, limits_.depth);
    // A failed parse and a scalar document are refused alike; a 10000-byte text was parsed with a
    // bound of 16 × 10000 + 100000 = 260000.
    if (!parsed || !parsed->tree.is_structured()) {
      Refuse(from, reference, TOrEnglish("'{{.Path}}' is not a JSON or YAML mapping or list", {{"Path", name.shown}}));
    }
    // Recorded only once parsed, so documents_ and order_ never hold a document that was refused.
    order_.push_back(name.id);
    return documents_.emplace(name.id, Document{name, std::move(parsed->tree)}).first->second;
  }

  // Handles the reference held by `node`; true when `node` was replaced by its target.
  bool Reference(Tree& node, const std::string& reference, const DocumentName& holder,
                 std::vector<std::string>& path) {
    // Split at the first "#": "common.yaml#/components/schemas/Pet" gives the document
    // "common.yaml" and the pointer "/components/schemas/Pet"; "#/x" has no document part.
    const std::size_t hash = reference.find('#');
    const std::string_view documentPart = std::string_view(reference).substr(0, hash);
    const std::string_view fragment =
        hash == std::string::npos ? std::string_view() : std::string_view(reference).substr(hash + 1);
    // With no document part the target is the holder's own document.
    std::string id = holder.id;
    const DocumentName* target = &documents_.at(holder.id).name;
    if (documentPart.empty()) {
      if (holder.id == rootId_) return false;  // already inside the document sent
    } else {
      auto located = source_.Locate(holder, documentPart);
      if (!located) Refuse(holder, reference, located.error().message);
      if (!*located) return false;  // left for the service
      id = (*located)->id;
      // Load throws for a document it cannot read or parse; the name kept is the one held in
      // documents_.
      target = &Load(holder, reference, **located).name;
    }
    const auto tokens = PointerTokens(fragment);
    if (!tokens) Refuse(holder, reference, TOrEnglish("'#{{.Pointer}}' is no JSON pointer", {{"Pointer", std::string(fragment)}}));

    // Already placed, or inside something placed (the root included): point there.
    for (std::size_t length = tokens->size() + 1; length-- > 0;) {
      std::vector<std::string> prefix(tokens->begin(), tokens->begin() + static_cast<std::ptrdiff_t>(length));
      const auto found = placed_.find({id, prefix});
      if (found == placed_.end()) continue;
      std::vector<std::string> at = found->second;
      at.insert(at.end(), tokens->begin() + static_cast<std::ptrdiff_t>(length), tokens->end());
      // A pointer into the root must resolve in root_ itself, as rewritten so far.
      if (id == rootId_ && !Evaluate(root_, *tokens)) {
        Refuse(holder, reference, TOrEnglish("the JSON pointer '#{{.Pointer}}' does not resolve in '{{.Path}}'",
                                             {{"Pointer", std::string(fragment)}, {"Path", target->shown}}));
      }
      node["$ref"] = FragmentOf(at);
      changed_ = true;
      // The reference stays, so its siblings are still walked.
      return false;
    }

    const Tree* found = Evaluate(documents_.at(id).tree, *tokens);
    if (found == nullptr) {
      Refuse(holder, reference, TOrEnglish("the JSON pointer '#{{.Pointer}}' does not resolve in '{{.Path}}'",
                                           {{"Pointer", std::string(fragment)}, {"Path", target->shown}}));
    }
    changed_ = true;
    // A copy, so the loaded document stays as read for every other reference into it.
    Tree copy = *found;
    const DocumentName targetName = *target;
    // A target in a schema, parameter or response position becomes a named entry of its section,
    // and the reference is rewritten to point at it.
    if (Section* section = SectionFor(path)) {
      const std::string name = NameFor(*section, *tokens, targetName);
      std::vector<std::string> at = section->path;
      at.push_back(name);
      // Recorded before the copy is walked, so a reference back to the same target inside it ends
      // as a local reference instead of another copy.
      placed_[{id, *tokens}] = at;
      // Walked under the entry's own path, so references inside it choose their sections as if
      // written there.
      Walk(copy, targetName, at);
      section->added.emplace_back(name, std::move(copy));
      node["$ref"] = FragmentOf(at);
      return false;
    }
    // Any other target is inlined where the reference stood, and later references to it point at
    // this place.
    placed_[{id, *tokens}] = path;
    Walk(copy, targetName, path);
    node = std::move(copy);
    // The node is now the walked copy; the caller must not walk it again.
    return true;
  }

  // Where a target referred to from `path` is placed, or nothing to put it in place.
  Section* SectionFor(const std::vector<std::string>& path) {
    // With a root of neither kind nothing goes into a section: every target is inlined.
    if (kind_ == RootKind::Other) return nullptr;
    const bool v3 = kind_ == RootKind::OpenApi3;
    // A reference that is itself an entry of a section is that entry.
    if (v3 && path.size() == 3 && path[0] == "components") return nullptr;
    if (!v3 && path.size() == 2 &&
        (path[0] == "definitions" || path[0] == "parameters" || path[0] == "responses")) {
      return nullptr;
    }
    static const std::set<std::string> kSchemaWords = {"schema", "items", "properties", "allOf", "anyOf",
                                                       "oneOf",  "not",   "additionalProperties"};
    // A schema position is inside the schemas section or under any schema word on the path: a
    // reference at {"paths","/pets","get","responses","200","content","application/json","schema"}
    // goes to components/schemas in a 3.x root.
    bool schema = (v3 && path.size() >= 2 && path[0] == "components" && path[1] == "schemas") ||
                  (!v3 && !path.empty() && path[0] == "definitions");
    for (const auto& token : path) schema = schema || kSchemaWords.contains(token);
    if (schema) return &SectionNamed(v3 ? std::vector<std::string>{"components", "schemas"}
                                        : std::vector<std::string>{"definitions"});
    if (path.size() >= 2) {
      // A reference that is an item of a parameters or responses list or map goes to that section:
      // {"paths","/pets","get","parameters","0"} gives components/parameters, or parameters in a
      // 2.0 root.
      const std::string& parent = path[path.size() - 2];
      if (parent == "parameters" || parent == "responses") {
        return &SectionNamed(v3 ? std::vector<std::string>{"components", parent} : std::vector<std::string>{parent});
      }
    }
    return nullptr;
  }

  // Keyed by the joined path, such as "/components/schemas". On first use the names already in the
  // root's section are taken, so an added entry never replaces one the root holds.
  Section& SectionNamed(const std::vector<std::string>& sectionPath) {
    std::string key;
    for (const auto& token : sectionPath) key += "/" + token;
    auto [it, inserted] = sections_.try_emplace(key);
    if (inserted) {
      it->second.path = sectionPath;
      if (const Tree* existing = Evaluate(root_, sectionPath); existing && existing->is_object()) {
        for (const auto& [name, value] : existing->items()) it->second.taken.insert(name);
      }
    }
    return it->second;
  }

  // A reference with a pointer is named by its last token. One to a whole document is named by its
  // file name, without query, fragment or a .yaml, .yml or .json ending: "../common/Pet.yaml"
  // gives "Pet".
  static std::string NameFor(Section& section, const std::vector<std::string>& tokens, const DocumentName& target) {
    std::string base;
    if (!tokens.empty()) {
      base = tokens.back();
    } else {
      std::string_view file(target.shown);
      file = file.substr(file.find_last_of('/') == std::string_view::npos ? 0 : file.find_last_of('/') + 1);
      file = file.substr(0, file.find_first_of("?#"));
      for (const std::string_view extension : {".yaml", ".yml", ".json"}) {
        // The ending is matched without regard to case, and a name that is only the ending, such
        // as ".json", keeps it.
        if (file.size() > extension.size() && Lower(file).ends_with(extension)) {
          file.remove_suffix(extension.size());
          break;
        }
      }
      base = PercentDecode(file);
    }
    // Names of components are letters, digits, ".", "-" and "_".
    for (char& c : base) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
      // Each other byte becomes "_": "Pet Store" gives "Pet_Store", and each byte of a multi-byte
      // character gives one "_".
      if (!ok) c = '_';
    }
    if (base.empty()) base = "Bundled";
    std::string name = base;
    // On a clash, the first free suffix from 2 on: "Pet", then "Pet_2", then "Pet_3".
    for (int n = 2; section.taken.contains(name); ++n) name = base + "_" + std::to_string(n);
    section.taken.insert(name);
    return name;
  }

  Tree& root_;
  DocumentSource& source_;
  BundleLimits limits_;
  RootKind kind_;
  std::string rootId_;
  std::map<std::string, Document> documents_;
  std::vector<std::string> order_;
  std::size_t bytes_ = 0;
  std::map<std::pair<std::string, std::vector<std::string>>, std::vector<std::string>> placed_;
  std::map<std::string, Section> sections_;
  bool changed_ = false;
  int depth_ = 0;
};

}  // namespace

support::Expected<std::optional<Bundled>> BundleDefinition(std::string_view rootText, const DocumentName& root,
                                                           DocumentSource& source, const BundleLimits& limits) {
  auto parsed = ParseDocument(rootText, 16 * rootText.size() + 100000, limits.depth);
  // A root that does not parse or is a scalar is returned as nothing to bundle rather than an
  // error, and so is a root whose walk changed nothing.
  if (!parsed || !parsed->tree.is_structured()) return std::optional<Bundled>();
  try {
    Bundler bundler(parsed->tree, root, source, limits);
    if (!bundler.Run()) return std::optional<Bundled>();
    Bundled bundled;
    // Written back in the format the root was parsed from.
    bundled.document = parsed->format == TreeFormat::Json ? WriteJson(parsed->tree) : WriteYaml(parsed->tree);
    bundled.documents = bundler.BroughtIn();
    return std::optional<Bundled>(std::move(bundled));
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// --- Local files ---------------------------------------------------------------------------

LocalFileSource::LocalFileSource(const std::string& rootFolder) {
  // trees_ holds the real paths of the definition's folder, when given, and of the working
  // directory; one that cannot be resolved is left out and its error is not reported.
  int error = 0;
  if (!rootFolder.empty()) {
    if (std::string real = RealPath(rootFolder, &error); !real.empty()) trees_.push_back(std::move(real));
  }
  if (std::string cwd = RealPath(".", &error); !cwd.empty()) trees_.push_back(std::move(cwd));
}

support::Expected<std::optional<DocumentName>> LocalFileSource::Locate(const DocumentName& from,
                                                                       std::string_view reference) {
  std::string path;
  const std::string scheme = Lower(SchemeOf(reference));
  if (scheme == "file") {
    std::string_view rest = reference.substr(5);
    if (rest.starts_with("//localhost/")) {
      rest.remove_prefix(11);
    } else if (rest.starts_with("///")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("//")) {
      return Reason(TOrEnglish("a file: URL names another host", {}));
    }
    if (!rest.starts_with('/')) return Reason(TOrEnglish("a file: URL must name an absolute path", {}));
    // The query is dropped and the path percent-decoded.
    path = PercentDecode(rest.substr(0, rest.find('?')));
  } else if (!scheme.empty()) {
    return std::optional<DocumentName>();  // a URL: the service fetches what it can
  } else if (reference.starts_with("//")) {
    return Reason(TOrEnglish("it names another host", {}));
  } else {
    path = PercentDecode(reference);
  }
  // Checked on the path as written, before links are resolved, and again below on the real path,
  // so a link cannot hide a hidden name either way.
  for (const auto name : Split(path, '/')) {
    if (HiddenName(name)) return Reason(TOrEnglish("it goes through a hidden file or folder", {}));
  }
  // A relative path is taken from the folder of the referring document's written path, not its
  // real one.
  const std::string written = path.starts_with('/') ? path : Folder(from.base) + "/" + path;
  int error = 0;
  const std::string real = RealPath(written, &error);
  if (real.empty()) return Reason(written + ": " + std::strerror(error));
  bool inside = false;
  // The real path must lie in at least one tree; any tree whose part below holds a hidden name
  // refuses the reference.
  for (const auto& tree : trees_) {
    const auto below = Below(real, tree);
    if (!below) continue;
    bool hidden = false;
    for (const auto name : Split(*below, '/')) hidden = hidden || HiddenName(name);
    if (hidden) return Reason(TOrEnglish("it goes through a hidden file or folder", {}));
    inside = true;
  }
  if (!inside) {
    return Reason(TOrEnglish("it lies outside the definition's folder and the working directory", {}));
  }
  // The real path is the id, so two spellings of one file load once; the written path is shown and
  // is the base for that document's own relative references.
  return std::optional<DocumentName>(DocumentName{real, written, written});
}

support::Expected<std::string> LocalFileSource::Read(const DocumentName& name, std::size_t limit) {
  // Non-blocking, so that a FIFO put in a file's place cannot hold the run.
  support::UniqueFd fd(::open(name.id.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return Reason(name.shown + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return Reason(name.shown + ": " + std::strerror(errno));
  // Checked on the opened descriptor, so the file tested is the one read.
  if (!S_ISREG(info.st_mode)) return Reason(TOrEnglish("'{{.Path}}' is not a regular file", {{"Path", name.shown}}));
  // Refused before reading when its current size is over the budget.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    return Reason(TOrEnglish("'{{.Path}}' would take the documents brought in beyond the size a bundle may reach",
                             {{"Path", name.shown}}));
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // Reads up to the size found by fstat, retrying on EINTR; a file that shrank meanwhile ends the
  // loop early and the text is cut to what was read.
  while (done < text.size()) {
    const ssize_t n = ::pread(fd.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Reason(name.shown + ": " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// --- URLs of this machine ------------------------------------------------------------------

namespace {

// Resolves the dot steps of a URL path: "/a/b/../c" gives "/a/c" and "/a/./b" gives "/a/b"; a last
// "." or ".." leaves a trailing "/".
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  const auto parts = Split(path, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") {
      if (last) out.emplace_back("");
    } else if (part == "..") {
      // The leading empty part stays, so ".." never climbs above the root: "/.." gives "/".
      if (out.size() > 1) out.pop_back();
      if (last) out.emplace_back("");
    } else {
      out.push_back(part);
    }
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (!result.starts_with('/') && path.starts_with('/')) result.insert(result.begin(), '/');
  return result;
}

}  // namespace

// Fragments are dropped from both; a reference with a scheme is returned as it is, and so is any
// reference when the base has no "://".
std::string ResolveUrl(std::string_view base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  base = base.substr(0, base.find('#'));
  if (!SchemeOf(reference).empty()) return std::string(reference);
  const std::size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(reference);
  const std::size_t pathStart = base.find_first_of("/?", schemeEnd + 3);
  const std::string_view authority = base.substr(0, pathStart);  // scheme://host:port
  const std::string_view basePath =
      pathStart == std::string_view::npos ? std::string_view() : base.substr(pathStart, base.find('?', pathStart) - pathStart);
  // A scheme-relative reference takes only the base's scheme: "https:" followed by "//other/x".
  if (reference.starts_with("//")) return std::string(base.substr(0, schemeEnd + 1)) + std::string(reference);
  if (reference.empty()) return std::string(base);
  const std::size_t question = reference.find('?');
  const std::string_view refPath = reference.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : reference.substr(question);
  // A query-only reference such as "?v=2" keeps the base path and replaces its query.
  if (refPath.empty()) return std::string(authority) + std::string(basePath.empty() ? "/" : basePath) + std::string(query);
  std::string merged;
  if (refPath.starts_with('/')) {
    merged = std::string(refPath);
  } else {
    const std::size_t slash = basePath.rfind('/');
    merged = (slash == std::string_view::npos ? std::string("/") : std::string(basePath.substr(0, slash + 1))) +
             std::string(refPath);
  }
  return std::string(authority) + RemoveDotSegments(merged) + std::string(query);
}

SameOriginSource::SameOriginSource(const std::string& rootUrl) : rootUrl_(rootUrl) {}

support::Expected<std::optional<DocumentName>> SameOriginSource::Locate(const DocumentName& from,
                                                                        std::string_view reference) {
  const std::string scheme = Lower(SchemeOf(reference));
  if (scheme == "file") return Reason(TOrEnglish("a definition fetched from a URL may not refer to local files", {}));
  const std::string url = ResolveUrl(from.base, reference);
  const auto origin = kit::http::ParseOrigin(rootUrl_);
  const auto target = kit::http::ParseOrigin(url);
  // A target that does not resolve to an http or https origin is left for the service when the
  // reference has a scheme, and refused when it has none.
  if (!origin || !target || (target->scheme != "http" && target->scheme != "https")) {
    if (!scheme.empty()) return std::optional<DocumentName>();  // another kind of URL, for the service
    return Reason(TOrEnglish("it does not resolve to an http(s) URL", {}));
  }
  // Same scheme, host and port: the resolved URL is the id, the shown name and the base for its
  // own references.
  if (target->scheme == origin->scheme && target->host == origin->host && target->port == origin->port) {
    return std::optional<DocumentName>(DocumentName{url, url, url});
  }
  // An absolute URL of another host is the service's to fetch, unless only this machine can.
  if (!scheme.empty() && !kit::http::IsLoopbackHost(target->host)) return std::optional<DocumentName>();
  return Reason(TOrEnglish("it names another origin than the definition's", {}));
}

support::Expected<std::string> SameOriginSource::Read(const DocumentName& name, std::size_t limit) {
  kit::http::Request request;
  request.url = name.id;
  // The body is capped at the bytes still unspent.
  request.bodyLimit = limit;
  auto response = kit::http::Send(request);
  if (!response) return Reason(response.error().message);
  // Only a 2xx answer is read as the document.
  if (response->status < 200 || response->status > 299) {
    return Reason(TOrEnglish("'{{.URL}}' answered with status {{.Status}}",
                             {{"URL", name.shown}, {"Status", std::to_string(response->status)}}));
  }
  return std::move(response->body);
}

}  // namespace plugin::commands

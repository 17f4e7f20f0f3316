#include "plugin/definition/bundler.hpp"

#include <map>
#include <set>
#include <utility>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/definition/legacy_tree.hpp"
#include "plugin/definition/json_pointer.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"
#include "support/shown_text.hpp"

namespace plugin::definition {
namespace {

using i18n::TOrEnglish;
using legacy::ParseDocument;
using legacy::TreeFormat;
using legacy::WriteJson;
using legacy::WriteYaml;

enum class RootKind { OpenApi3, Swagger2, Other };

struct Document {
  DocumentName name;
  Tree tree;
};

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
    documents_.emplace(rootName.id, Document{rootName, Tree()});
    placed_[{rootName.id, {}}] = {};
    kind_ = root.is_object() && root.contains("openapi")   ? RootKind::OpenApi3
            : root.is_object() && root.contains("swagger") ? RootKind::Swagger2
                                                           : RootKind::Other;
    rootId_ = rootName.id;
  }

  // Rewrites the root in place; true when anything was brought in or rewritten.
  bool Run() {
    std::vector<std::string> path;
    Walk(root_, documents_.at(rootId_).name, path);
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
    for (const auto& id : order_) names.push_back(documents_.at(id).name);
    return names;
  }

 private:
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
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    int& depth_;
  };

  void Walk(Tree& node, const DocumentName& holder, std::vector<std::string>& path) {
    const Nesting nesting(depth_);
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
    if (const auto found = documents_.find(name.id); found != documents_.end()) return found->second;
    if (order_.size() >= limits_.documents) {
      Refuse(from, reference,
             TOrEnglish("the definition refers to more than {{.Count}} documents",
                        {{"Count", std::to_string(limits_.documents)}}));
    }
    const std::size_t left = limits_.totalBytes - bytes_;
    auto text = source_.Read(name, left);
    if (!text) Refuse(from, reference, text.error().message);
    bytes_ += text->size();
    // Aliases may expand a small text into a large tree: a bound proportional to its size.
    auto parsed = ParseDocument(*text, 16 * text->size() + 100000, limits_.depth);
    if (!parsed || !parsed->tree.is_structured()) {
      Refuse(from, reference, TOrEnglish("'{{.Path}}' is not a JSON or YAML mapping or list", {{"Path", name.shown}}));
    }
    order_.push_back(name.id);
    return documents_.emplace(name.id, Document{name, std::move(parsed->tree)}).first->second;
  }

  // Handles the reference held by `node`; true when `node` was replaced by its target.
  bool Reference(Tree& node, const std::string& reference, const DocumentName& holder,
                 std::vector<std::string>& path) {
    const std::size_t hash = reference.find('#');
    const std::string_view documentPart = std::string_view(reference).substr(0, hash);
    const std::string_view fragment =
        hash == std::string::npos ? std::string_view() : std::string_view(reference).substr(hash + 1);
    std::string id = holder.id;
    const DocumentName* target = &documents_.at(holder.id).name;
    if (documentPart.empty()) {
      if (holder.id == rootId_) return false;  // already inside the document sent
    } else {
      auto located = source_.Locate(holder, reference);
      if (!located) Refuse(holder, reference, located.error().message);
      if (!*located) return false;  // left for the service
      id = (*located)->name.id;
      target = &Load(holder, reference, (*located)->name).name;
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
      if (id == rootId_ && !EvaluatePointer(root_, *tokens)) {
        Refuse(holder, reference, TOrEnglish("the JSON pointer '#{{.Pointer}}' does not resolve in '{{.Path}}'",
                                             {{"Pointer", std::string(fragment)}, {"Path", target->shown}}));
      }
      node["$ref"] = FragmentOf(at);
      changed_ = true;
      return false;
    }

    const Tree* found = EvaluatePointer(documents_.at(id).tree, *tokens);
    if (found == nullptr) {
      Refuse(holder, reference, TOrEnglish("the JSON pointer '#{{.Pointer}}' does not resolve in '{{.Path}}'",
                                           {{"Pointer", std::string(fragment)}, {"Path", target->shown}}));
    }
    changed_ = true;
    Tree copy = *found;
    const DocumentName targetName = *target;
    if (Section* section = SectionFor(path)) {
      const std::string name = NameFor(*section, *tokens, targetName);
      std::vector<std::string> at = section->path;
      at.push_back(name);
      placed_[{id, *tokens}] = at;
      Walk(copy, targetName, at);
      section->added.emplace_back(name, std::move(copy));
      node["$ref"] = FragmentOf(at);
      return false;
    }
    placed_[{id, *tokens}] = path;
    Walk(copy, targetName, path);
    node = std::move(copy);
    return true;
  }

  // Where a target referred to from `path` is placed, or nothing to put it in place.
  Section* SectionFor(const std::vector<std::string>& path) {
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
    bool schema = (v3 && path.size() >= 2 && path[0] == "components" && path[1] == "schemas") ||
                  (!v3 && !path.empty() && path[0] == "definitions");
    for (const auto& token : path) schema = schema || kSchemaWords.contains(token);
    if (schema) return &SectionNamed(v3 ? std::vector<std::string>{"components", "schemas"}
                                        : std::vector<std::string>{"definitions"});
    if (path.size() >= 2) {
      const std::string& parent = path[path.size() - 2];
      if (parent == "parameters" || parent == "responses") {
        return &SectionNamed(v3 ? std::vector<std::string>{"components", parent} : std::vector<std::string>{parent});
      }
    }
    return nullptr;
  }

  Section& SectionNamed(const std::vector<std::string>& sectionPath) {
    std::string key;
    for (const auto& token : sectionPath) key += "/" + token;
    auto [it, inserted] = sections_.try_emplace(key);
    if (inserted) {
      it->second.path = sectionPath;
      if (const Tree* existing = EvaluatePointer(root_, sectionPath); existing && existing->is_object()) {
        for (const auto& [name, value] : existing->items()) it->second.taken.insert(name);
      }
    }
    return it->second;
  }

  static std::string NameFor(Section& section, const std::vector<std::string>& tokens, const DocumentName& target) {
    std::string base;
    if (!tokens.empty()) {
      base = tokens.back();
    } else {
      std::string_view file(target.shown);
      file = file.substr(file.find_last_of('/') == std::string_view::npos ? 0 : file.find_last_of('/') + 1);
      file = file.substr(0, file.find_first_of("?#"));
      for (const std::string_view extension : {".yaml", ".yml", ".json"}) {
        if (file.size() > extension.size() && support::ToLowerAscii(file).ends_with(extension)) {
          file.remove_suffix(extension.size());
          break;
        }
      }
      base = kit::http::PercentDecode(file);
    }
    // Names of components are letters, digits, ".", "-" and "_".
    for (char& c : base) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
      if (!ok) c = '_';
    }
    if (base.empty()) base = "Bundled";
    std::string name = base;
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
  if (!parsed || !parsed->tree.is_structured()) return std::optional<Bundled>();
  try {
    Bundler bundler(parsed->tree, root, source, limits);
    if (!bundler.Run()) return std::optional<Bundled>();
    Bundled bundled;
    bundled.document = parsed->format == TreeFormat::Json ? WriteJson(parsed->tree) : WriteYaml(parsed->tree);
    bundled.documents = bundler.BroughtIn();
    return std::optional<Bundled>(std::move(bundled));
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

}  // namespace plugin::definition

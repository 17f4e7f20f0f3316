/*
 * Bundles an OpenAPI or Swagger definition that refers to other files into one document. The root
 * text is parsed, and each external `$ref` the walk reaches is resolved through a DocumentSource;
 * its target is either inlined where it is referred to, or given a name in a component section and
 * referred to there. Bundler walks the tree by object kind, with RuleFor saying what each field
 * holds, and rebuilds only the mappings and sequences whose values change, so untouched nodes are
 * shared with the parsed input. The walk is tied together by placed_, which maps each target node
 * to its location so a second reference becomes a `$ref` to it; section targets are queued in
 * work_ and visited after the main walk, and Link operationRefs are settled last. Errors unwind as
 * a Failure and come back from BundleDefinition as an error; a nullopt means the text goes as
 * written.
 */
#include "plugin/definition/bundler.hpp"

#include <cerrno>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/definition/document_tree.hpp"
#include "plugin/definition/json_pointer.hpp"
#include "plugin/definition/openapi_objects.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"
#include "support/shown_text.hpp"

namespace plugin::definition {
namespace {

using i18n::TOrEnglish;

// Thrown by FailWith and caught only in BundleDefinition, so any method deep in the walk can end
// the whole bundling with a message.
struct Failure {
  support::Error error;
};

[[noreturn]] void FailWith(std::string message) { throw Failure{support::Error(std::move(message))}; }

// Document names and references in messages go through ShownText and appear bold blue.
std::string Bold(std::string_view text) {
  return kit::terminal::ColorizeBold(support::ShownText(text), kit::terminal::kBlue);
}

// The length of the extension that makes a name a JSON or YAML document's (".json", ".yaml",
// ".yml", in any case), or 0.
std::size_t DefinitionExtensionSize(std::string_view name) {
  // Compares case-insensitively against the name's end: "Pet.YML" gives 4, "Pet.yaml" gives 5 and
  // "Pet.txt" gives 0; a name that is the extension alone still counts.
  for (const std::string_view extension : {".yaml", ".yml", ".json"}) {
    if (name.size() >= extension.size() &&
        support::EqualsIgnoreAsciiCase(name.substr(name.size() - extension.size()), extension)) {
      return extension.size();
    }
  }
  return 0;
}

// Drops any query or fragment first, so "pet.yaml#/Pet" and "pet.yaml?v=2" both count as
// definitions; a name with neither "?" nor "#" is checked whole, since npos keeps the full
// substring.
bool HasDefinitionExtension(std::string_view name) {
  return DefinitionExtensionSize(name.substr(0, name.find_first_of("?#"))) != 0;
}

// Where a node stands in the bundled tree: its parent's place and its own key or index.
struct Frame {
  // Frames live on the stack of the walk or inside a Work item, each pointing to its parent; the
  // chain up to the frame with no parent spells the node's location.
  const Frame* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;
  // Counts levels from the root through inlined targets too, so CheckDepth bounds plain nesting
  // and chains of references together.
  int depth = 0;

  // Child and Item store `this` as the parent, so a child must not outlive the frame it was made
  // from.
  Frame Child(std::string_view childKey) const { return Frame{this, childKey, 0, false, depth + 1}; }
  Frame Item(std::size_t childIndex) const { return Frame{this, {}, childIndex, true, depth + 1}; }
};

// Walks up to the frame with no parent, whose own key is left out, then appends tokens root first:
// origin, "components", "schemas", "Pet" gives "#" followed by those three tokens, the same form
// the section locations are built in, so VisitReference can compare the two.
std::string FragmentOfFrame(const Frame& frame) {
  std::vector<const Frame*> chain;
  for (const Frame* at = &frame; at->parent != nullptr; at = at->parent) chain.push_back(at);
  std::string out = "#";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    AppendToken(out, (*it)->isIndex ? std::to_string((*it)->index) : std::string((*it)->key));
  }
  return out;
}

// One parsed document, owned by documents_ with the root at index 0, and looked up by id in byId_.
struct Loaded {
  DocumentName name;
  std::string text;  // the document's nodes may point into it
  Document document;
  // `$anchor`s of its schemas, with the pointer to each; made when first asked.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> anchors;
};

// A document and the base its references resolve against (a schema's `$id` changes it).
struct Scope {
  // Points into documents_; each Loaded sits behind a unique_ptr, so the pointer stays valid as
  // more documents are added.
  Loaded* document = nullptr;
  // A copy of the document's name whose base differs from the document's own once a `$id` has
  // rebased it; Locate and Rebase read this base.
  DocumentName name;
};

// One section of the bundle's components, or of the Swagger 2.0 root, that targets are named into.
struct Section {
  std::string name;  // "schemas", or the root's own key in Swagger 2.0
  // Keys already present in the root's section plus every name handed out, so NameFor never gives
  // the same name twice.
  std::unordered_set<std::string> taken;
  // Names in the order given; each value stays null until its Work item is visited, and it is
  // reached by slot index because the vector may still grow.
  std::vector<std::pair<std::string, const Node*>> added;
};

// A section target whose contents are visited after the main walk, from Run's queue.
struct Work {
  const Node* target;
  ObjectKind ctx;
  Scope scope;
  Section* section;
  // Index into section->added of the entry this item fills.
  std::size_t slot;
  std::string name;
  // The target's location as a frame chain: [2] is the target's own frame, [1] and [0] its
  // ancestors, and they point into this very array, so an item must not be copied once built.
  Frame frames[3];
};

// A reference resolved: left as written, pointing at a place in the bundle, or a target to place.
struct Resolution {
  // Left keeps the reference as written; Point means it names something already placed, at
  // `location`; Place means `target` must still be given a place, `tokens` being its pointer from
  // its document's root.
  enum class Kind { Left, Point, Place } kind = Kind::Left;
  std::string location;  // Point
  const Node* target = nullptr;
  // The target's document, with that document's own name as base.
  Scope scope;
  std::vector<std::string> tokens;  // Place: within the target's document
};

// A copied operationRef string node whose text FinishLink rewrites once all placing is done.
struct PendingLink {
  Node* node;
  Loaded* document;
  std::vector<std::string> tokens;
};

class Bundler {
 public:
  // The source is held by reference and must outlive the Bundler.
  Bundler(DocumentSource& source, const BundleLimits& limits) : source_(source), limits_(limits) {}

  // Returns nullopt when the text cannot be read, its top is not a mapping, it names no OpenAPI 3
  // or Swagger 2 version, or it refers to no other document.
  std::optional<Bundled> Run(std::string_view rootText, const DocumentName& rootName) {
    auto root = std::make_unique<Loaded>();
    root->name = rootName;
    auto read = ReadDocument(rootText, ReadLimits{limits_.depth, 0});
    if (!read) {
      // A text that is neither JSON nor YAML goes as it is, for the service to judge; invalid
      // UTF-8 would not reach it as written.
      if (read.error().kind == ReadFailure::Kind::TooDeep || read.error().kind == ReadFailure::Kind::TooLarge) {
        // Only these three failure kinds end in an error; a Syntax or NotTree failure falls
        // through to the nullopt below.
        FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: {{.Reason}}.",
                            {{"Reason", Explain(rootName, read.error())}}));
      }
      if (read.error().kind == ReadFailure::Kind::InvalidUtf8) {
        FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: '{{.Document}}' is not valid "
                            "UTF-8 (at byte {{.Offset}}).",
                            {{"Document", Bold(rootName.shown)}, {"Offset", std::to_string(read.error().offset)}}));
      }
      return std::nullopt;
    }
    root->document = std::move(*read);
    // bytes_ starts with the root's size and Load adds each part; both the read budget and the
    // output limit are worked out from the total.
    bytes_ = rootText.size();
    const Node* top = root->document.root;
    if (!top->IsMapping()) return std::nullopt;
    const Node* openapi = top->Find("openapi");
    const Node* swagger = top->Find("swagger");
    // "3.0.3" gives OpenApi30 and any other "3." version, such as "3.1.0", gives OpenApi31; a
    // swagger value starting with "2" gives Swagger2. Only scalars count, so a version written as
    // a mapping means no bundling.
    if (openapi != nullptr && openapi->IsScalar() && openapi->Text().starts_with("3.")) {
      version_ = openapi->Text().starts_with("3.0") ? Version::OpenApi30 : Version::OpenApi31;
    } else if (swagger != nullptr && swagger->IsScalar() && swagger->Text().starts_with("2")) {
      version_ = Version::Swagger2;
    } else {
      return std::nullopt;
    }
    root_ = root.get();
    byId_.emplace(rootName.id, root_);
    documents_.push_back(std::move(root));
    // The top's place is "#"; Visit ignores that value, so the document's top is never turned into
    // a self-reference, while PlacedLocation uses it to locate any pointer into the root document.
    placed_.emplace(top, "#");

    // Has no parent and depth 0; every frame of the main walk descends from it.
    const Frame origin;
    const Scope scope{root_, rootName};
    // Reservations come before the walk: otherwise a reference met earlier, say in a path, would
    // give the target a generated section name first.
    ReserveSectionEntries(*top, scope);
    const Node* bundled = VisitRoot(*top, scope, origin);
    // Visiting a queued target may queue more. The deque keeps `item`, and the frames inside it,
    // in place while items are added at its back, and FIFO order keeps targets from being walked
    // deeper on the stack.
    while (!work_.empty()) {
      Work& item = work_.front();
      // frames[2] is the target's own location, so depth checks and fragments inside it are
      // measured from there.
      const Node* value = VisitTarget(*item.target, item.ctx, item.scope, item.frames[2], false);
      item.section->added[item.slot].second = value;
      work_.pop_front();
    }
    // Links are finished only now, when every target that an operationRef may lie inside has its
    // place.
    for (auto& link : links_) FinishLink(link);
    // Every reference stayed inside the root document, so the text is sent as written.
    if (!external_) return std::nullopt;
    bundled = WithSections(*bundled);

    // With 10,000 bytes read in all, the output may take 40,000 bytes plus the allowance, and the
    // writer starts with room for 15,000.
    const std::size_t limit = 4 * bytes_ + limits_.outputAllowance;
    // Indentation makes a bundle somewhat larger than its parts (GitHub's split: 1.3 times).
    const std::size_t hint = bytes_ + bytes_ / 2;
    // The bundle keeps the root's format: JSON when the root was JSON, YAML otherwise.
    auto written = root_->document.format == TreeFormat::Json ? WriteJson(*bundled, limit, hint)
                                                              : WriteYaml(*bundled, limit, hint);
    if (!written) {
      // Any write failure other than NotRepresentable is reported as the size limit being passed.
      if (written.error().kind == WriteFailure::Kind::NotRepresentable) {
        FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: the value '{{.Value}}' has no "
                            "JSON form, and '{{.Document}}' is JSON.",
                            {{"Value", Bold(written.error().value)}, {"Document", Bold(rootName.shown)}}));
      }
      FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: it would take more than "
                          "{{.Size}} bytes.",
                          {{"Size", std::to_string(limit)}}));
    }
    Bundled out;
    out.document = std::move(*written);
    // Index 0 is the root; the rest are the parts brought in, in the order they were first loaded.
    for (std::size_t i = 1; i < documents_.size(); ++i) out.documents.push_back(documents_[i]->name);
    return out;
  }

 private:
  // Never returns; the message names the referring document, the reference as written and the
  // reason, the reason shown in white.
  [[noreturn]] void Refuse(const DocumentName& from, std::string_view reference, const std::string& reason) {
    FailWith(TOrEnglish(
        "The OpenAPI definition cannot be sent as one document: '{{.Document}}' refers to '{{.Reference}}', which "
        "cannot be brought in:\n{{.Reason}}",
        {{"Document", Bold(from.shown)},
         {"Reference", Bold(reference)},
         {"Reason", kit::terminal::Colorize(support::ShownText(reason), kit::terminal::kWhite)}}));
  }

  // Throws once a frame is deeper than limits_.depth: with a depth of 64, a frame at depth 65
  // fails, whether its levels come from nesting or from inlined references.
  void CheckDepth(const Frame& frame, const Scope& scope) const {
    if (frame.depth <= limits_.depth) return;
    FailWith(TOrEnglish(
        "The OpenAPI definition cannot be sent as one document: its references and nesting go deeper than "
        "{{.Depth}} levels (in '{{.Document}}').",
        {{"Depth", std::to_string(limits_.depth)}, {"Document", Bold(scope.name.shown)}}));
  }

  // A root section's entry that refers to another document gives its target the entry's own name,
  // before any reference from elsewhere could give it another.
  void ReserveSectionEntries(const Node& root, const Scope& scope) {
    // Each section entry whose value is a mapping with a string `$ref` to another document gives
    // its target the entry's location. For example, components/schemas/Pet: {$ref: pet.yaml}
    // places pet.yaml's root at the Pet entry, and a later reference to pet.yaml from a path
    // becomes a `$ref` to that entry.
    const auto reserve = [&](const Node* section, std::string_view sectionKey, std::string_view prefix, ObjectKind ctx) {
      // Absent sections, non-mappings and Skip kinds reserve nothing.
      if (section == nullptr || !section->IsMapping() || ctx == ObjectKind::Skip) return;
      for (const Entry& entry : section->Entries()) {
        const Node* ref = entry.value->IsMapping() ? entry.value->Find("$ref") : nullptr;
        if (ref == nullptr || !ref->IsString() || ref->Text().starts_with('#')) continue;
        // Not quiet, so an external reference that cannot be found fails now, before the walk.
        Resolution resolved = Resolve(scope, ref->Text(), /*quiet=*/false, ctx);
        // A Point means the target already has a place, from an earlier entry or from the root
        // document, so the first place given stays.
        if (resolved.kind != Resolution::Kind::Place) continue;
        std::string location = "#";
        if (!prefix.empty()) AppendToken(location, prefix);
        AppendToken(location, sectionKey);
        AppendToken(location, entry.key);
        placed_.emplace(resolved.target, std::move(location));
        // reserved_ lets VisitReference tell the entry that owns the place from the references
        // that merely point to it.
        reserved_.insert(resolved.target);
      }
    };
    // Swagger 2.0 keeps its sections at the root; RuleFor says which kind each one holds.
    if (version_ == Version::Swagger2) {
      for (const char* key : {"definitions", "parameters", "responses"}) {
        reserve(root.Find(key), key, "", RuleFor(ObjectKind::Root, key, version_).kind);
      }
      return;
    }
    const Node* components = root.Find("components");
    if (components == nullptr || !components->IsMapping()) return;
    for (const Entry& entry : components->Entries()) {
      const ChildRule rule = RuleFor(ObjectKind::Components, entry.key, version_);
      // Only the components fields that are maps of named objects count as sections.
      if (rule.shape == Shape::MapOf) reserve(entry.value, entry.key, "components", rule.kind);
    }
  }

  // The root's fields, its sections first: a section's entry that is a reference is that entry,
  // and must be placed there before a reference from elsewhere gives its target another name.
  const Node* VisitRoot(const Node& root, const Scope& scope, const Frame& frame) {
    const auto entries = root.Entries();
    // Every index gets filled, since each key is either a section or not.
    std::vector<const Node*> values(entries.size());
    const auto isSection = [&](std::string_view key) {
      return version_ == Version::Swagger2 ? key == "definitions" || key == "parameters" || key == "responses"
                                           : key == "components";
    };
    // Two passes over the same entries, sections first, settle the sections' names before anything
    // else refers to their targets, while values still land at their input positions.
    for (const bool sectionsPass : {true, false}) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (isSection(entries[i].key) != sectionsPass) continue;
        const ChildRule rule = RuleFor(ObjectKind::Root, entries[i].key, version_);
        // sectionEntries is passed as true; VisitField hands it on only to the entries of a map in
        // the root document.
        values[i] = VisitField(*entries[i].value, rule, scope, frame.Child(entries[i].key), /*sectionEntries=*/true);
      }
    }
    return Rebuilt(root, values);
  }

  // A mapping with some values replaced; the same node when none is.
  const Node* Rebuilt(const Node& mapping, const std::vector<const Node*>& values) {
    const auto entries = mapping.Entries();
    bool changed = false;
    // Values are compared by pointer: a visit that changed nothing returns the very node it was
    // given, so an untouched subtree is shared, not copied.
    for (std::size_t i = 0; i < entries.size() && !changed; ++i) changed = values[i] != entries[i].value;
    if (!changed) return &mapping;
    // Keys are kept; the new mapping is made in arena_.
    std::vector<Entry> out(entries.begin(), entries.end());
    for (std::size_t i = 0; i < out.size(); ++i) out[i].value = values[i];
    return arena_.Mapping(out);
  }

  const Node* VisitField(const Node& value, ChildRule rule, const Scope& scope, const Frame& frame,
                         bool sectionEntries) {
    // Skip kinds are not looked into, so `$ref`s under them stay as written.
    if (rule.kind == ObjectKind::Skip) return &value;
    switch (rule.shape) {
      case Shape::One:
        return Visit(value, rule.kind, scope, frame, false);
      case Shape::OneOrList:
        // A single object is visited as one; a sequence falls through and is visited item by item.
        if (!value.IsSequence()) return Visit(value, rule.kind, scope, frame, false);
        [[fallthrough]];
      case Shape::ListOf: {
        // A value of the wrong shape is kept as written, not refused.
        if (!value.IsSequence()) return &value;
        CheckDepth(frame, scope);
        const auto items = value.Items();
        std::vector<const Node*> out(items.begin(), items.end());
        bool changed = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
          out[i] = Visit(*items[i], rule.kind, scope, frame.Item(i), false);
          changed = changed || out[i] != items[i];
        }
        return changed ? arena_.Sequence(out) : &value;
      }
      case Shape::MapOf: {
        if (!value.IsMapping()) return &value;
        CheckDepth(frame, scope);
        const auto entries = value.Entries();
        std::vector<const Node*> out(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          out[i] = Visit(*entries[i].value, rule.kind, scope, frame.Child(entries[i].key),
                         sectionEntries && scope.document == root_);
        }
        return Rebuilt(value, out);
      }
    }
    return &value;
  }

  // The node to write in place of `node`, an object of kind `ctx`. A node placed elsewhere already
  // (a target that a pointer named deeper first) is a reference to that place.
  const Node* Visit(const Node& node, ObjectKind ctx, const Scope& scope, const Frame& frame, bool sectionEntry) {
    if (!node.IsMapping() && !node.IsSequence()) return &node;
    if (ctx == ObjectKind::Skip) return &node;
    // An extension node is always walked, never swapped for a `$ref` to a place it was given.
    if (ctx != ObjectKind::Extension && MayBeReference(ctx, version_)) {
      // The "#" place belongs to the root document's top, which is walked instead; any other place
      // means this node is a target located earlier, written here as a `$ref` to it.
      if (const auto placed = placed_.find(&node); placed != placed_.end() && placed->second != "#") {
        const Entry ref{"$ref", arena_.String(placed->second)};
        return arena_.Mapping(std::span<const Entry>(&ref, 1));
      }
    }
    return VisitTarget(node, ctx, scope, frame, sectionEntry);
  }

  // The node to write where `node` itself is placed.
  const Node* VisitTarget(const Node& node, ObjectKind ctx, const Scope& scope, const Frame& frame, bool sectionEntry) {
    if (!node.IsMapping() && !node.IsSequence()) return &node;
    if (ctx == ObjectKind::Skip) return &node;
    CheckDepth(frame, scope);
    // A node that YAML aliases put in several places is looked through once.
    const std::pair<const Node*, ObjectKind> memoKey{&node, ctx};
    // Only nodes marked shared are memoized. The kind is part of the key because the same node
    // walked as a schema and as an extension gives different results.
    if (node.shared) {
      if (const auto found = memo_.find(memoKey); found != memo_.end()) return found->second;
    }
    const Node* result = VisitUncached(node, ctx, scope, frame, sectionEntry);
    if (node.shared) memo_.emplace(memoKey, result);
    return result;
  }

  const Node* VisitUncached(const Node& node, ObjectKind ctx, const Scope& scope, const Frame& frame, bool sectionEntry) {
    if (ctx == ObjectKind::Extension) return VisitExtension(node, scope, frame);
    if (!node.IsMapping()) return &node;
    if (MayBeReference(ctx, version_)) {
      const Node* ref = node.Find("$ref");
      // A string `$ref` makes the whole object a reference; a `$ref` of any other type is walked
      // as an ordinary field.
      if (ref != nullptr && ref->IsString()) return VisitReference(node, ref->Text(), ctx, scope, frame, sectionEntry);
    }
    Scope inner = scope;
    // In OpenAPI 3.1 a schema's `$id` gives the references inside it a new base, while the
    // document stays the same.
    if (ctx == ObjectKind::Schema && version_ == Version::OpenApi31) {
      if (const Node* id = node.Find("$id"); id != nullptr && id->IsString() && !id->Text().empty()) {
        inner.name.base = Rebase(scope.name.base, id->Text());
      }
    }
    return VisitFields(node, ctx, inner, frame, nullptr);
  }

  // The object's fields as its kind has them; `skip` (a reference's own "$ref") is kept as is.
  const Node* VisitFields(const Node& node, ObjectKind ctx, const Scope& scope, const Frame& frame, const Entry* skip) {
    // The root's component sections: an entry that is a reference is put in place.
    const bool sectionEntries = ctx == ObjectKind::Components && frame.depth == 1 && scope.document == root_;
    const auto entries = node.Entries();
    std::vector<const Node*> values(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      // Compared by address, since `skip` points into these same entries.
      if (&entry == skip) {
        values[i] = entry.value;
      } else if (ctx == ObjectKind::Schema && entry.key == "discriminator") {
        values[i] = VisitDiscriminator(*entry.value, scope);
      } else if (ctx == ObjectKind::Link && entry.key == "operationRef") {
        values[i] = VisitOperationRef(*entry.value, scope);
      } else {
        values[i] = VisitField(*entry.value, RuleFor(ctx, entry.key, version_), scope, frame.Child(entry.key),
                               sectionEntries);
      }
    }
    return Rebuilt(node, values);
  }

  // Anything may be in an extension: every `$ref` in it whose target exists is brought in.
  const Node* VisitExtension(const Node& node, const Scope& scope, const Frame& frame) {
    // Sequences and mappings in an extension are walked whole, each child again as an extension;
    // scalars come back unchanged from Visit.
    if (node.IsSequence()) {
      const auto items = node.Items();
      std::vector<const Node*> out(items.begin(), items.end());
      bool changed = false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        out[i] = Visit(*items[i], ObjectKind::Extension, scope, frame.Item(i), false);
        changed = changed || out[i] != items[i];
      }
      return changed ? arena_.Sequence(out) : &node;
    }
    const Node* ref = node.Find("$ref");
    // Resolved quietly, so a reference in an extension that cannot be found is left as written and
    // never refused.
    if (ref != nullptr && ref->IsString()) return VisitReference(node, ref->Text(), ObjectKind::Extension, scope, frame, false);
    const auto entries = node.Entries();
    std::vector<const Node*> values(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      values[i] = Visit(*entries[i].value, ObjectKind::Extension, scope, frame.Child(entries[i].key), false);
    }
    return Rebuilt(node, values);
  }

  const Node* VisitReference(const Node& node, std::string_view reference, ObjectKind ctx, const Scope& scope,
                             const Frame& frame, bool sectionEntry) {
    const Entry* refEntry = nullptr;
    // If a mapping has more than one `$ref` key, the last one wins; VisitFields then keeps exactly
    // that entry untouched.
    for (const Entry& entry : node.Entries()) {
      if (entry.key == "$ref") refEntry = &entry;
    }
    // A reference's siblings: a schema's other keywords, a path item's fields, a Reference
    // Object's summary and description.
    const ObjectKind siblings = ctx == ObjectKind::Schema || ctx == ObjectKind::PathItem || ctx == ObjectKind::Extension ? ctx : ObjectKind::Skip;
    const bool quiet = ctx == ObjectKind::Extension;
    Resolution resolved = Resolve(scope, reference, quiet, ctx);
    // Left as written: only the siblings are walked, and the `$ref` is kept.
    if (resolved.kind == Resolution::Kind::Left) return VisitFields(node, siblings, scope, frame, refEntry);
    const char* section = SectionName(ctx, version_);
    // A section's entry whose target was given this very place before the walk began.
    const bool reserved = resolved.kind == Resolution::Kind::Point && sectionEntry && resolved.target != nullptr &&
                          reserved_.contains(resolved.target) && resolved.location == FragmentOfFrame(frame);
    // Any other Point becomes a `$ref` to the target's place, with its siblings kept beside it.
    if (resolved.kind == Resolution::Kind::Point && !reserved) {
      return WithRef(node, siblings, scope, frame, refEntry, resolved.location);
    }
    // The target is inlined here when this node is the reserved entry itself, when the kind has no
    // section to be named into, or when this node is a section entry and so becomes the target's
    // home. The place is recorded before the target is walked, so a reference back to it from
    // inside becomes a `$ref` here instead of endless inlining.
    if (reserved || section == nullptr || sectionEntry) {
      if (!reserved) placed_.emplace(resolved.target, FragmentOfFrame(frame));
      const Node* value = VisitTarget(*resolved.target, ctx, resolved.scope, frame, false);
      // A bare `$ref` is replaced by the walked target whole.
      if (node.Entries().size() == 1) return value;
      // The referring side's fields stay and win over the target's.
      const Node* own = VisitFields(node, siblings, scope, frame, refEntry);
      // A target that is not a mapping cannot take fields: it replaces the node, and the siblings
      // are dropped.
      if (!value->IsMapping()) return value;
      // Merged keys follow the target's order, a sibling replacing the value of the same key,
      // followed by the siblings the target lacks. For example, {$ref, description: "A"} over
      // {type: object, description: "B"} gives type object and description "A".
      std::vector<Entry> merged;
      for (const Entry& entry : value->Entries()) {
        const Node* mine = own->Find(entry.key);
        merged.push_back(Entry{entry.key, mine != nullptr ? mine : entry.value});
      }
      for (const Entry& entry : own->Entries()) {
        if (entry.key != "$ref" && value->Find(entry.key) == nullptr) merged.push_back(entry);
      }
      return arena_.Mapping(merged);
    }
    // Otherwise the target is named into its kind's section and queued, and this node refers to
    // it.
    const std::string location = PlaceInSection(section, resolved, ctx);
    return WithRef(node, siblings, scope, frame, refEntry, location);
  }

  const Node* WithRef(const Node& node, ObjectKind siblings, const Scope& scope, const Frame& frame, const Entry* refEntry,
                      const std::string& location) {
    const Node* fields = VisitFields(node, siblings, scope, frame, refEntry);
    const auto entries = fields->Entries();
    std::vector<Entry> out(entries.begin(), entries.end());
    // Every `$ref` key gets the new location; the siblings were walked first.
    for (Entry& entry : out) {
      if (entry.key == "$ref") entry.value = arena_.String(location);
    }
    return arena_.Mapping(out);
  }

  // The target's name in its section, given now, its contents followed later (never deeper on the
  // stack than the tree they are written in).
  std::string PlaceInSection(const char* sectionName, const Resolution& resolved, ObjectKind ctx) {
    Section& section = SectionFor(sectionName);
    std::string name = NameFor(section, resolved);
    std::string location = "#";
    if (version_ != Version::Swagger2) AppendToken(location, "components");
    AppendToken(location, section.name);
    AppendToken(location, name);
    // Placed before its Work item is visited, so any later reference to the target, including one
    // inside itself, becomes a `$ref` to this place.
    placed_.emplace(resolved.target, location);
    section.added.emplace_back(name, nullptr);
    // The item owns the moved name, so frames[2] can take its key from item.name.
    Work& item = work_.emplace_back(Work{resolved.target, ctx, resolved.scope, &section, section.added.size() - 1,
                                         std::move(name), {}});
    // Swagger 2.0 sections sit at the root, so its frames are the section and then the name, at
    // depth 2; OpenAPI's are components, the section and the name, at depth 3. In Swagger 2.0,
    // frames[1] merely repeats frames[0].
    const std::string_view first = version_ == Version::Swagger2 ? std::string_view(section.name) : "components";
    item.frames[0] = Frame{&origin_, first, 0, false, 1};
    if (version_ == Version::Swagger2) {
      item.frames[1] = item.frames[0];
      item.frames[2] = Frame{&item.frames[0], item.name, 0, false, 2};
    } else {
      item.frames[1] = Frame{&item.frames[0], section.name, 0, false, 2};
      item.frames[2] = Frame{&item.frames[1], item.name, 0, false, 3};
    }
    return location;
  }

  Section& SectionFor(const std::string& name) {
    // Sections are made on first use. unordered_map keeps references to its elements valid as it
    // grows, so Work items and sectionOrder_ may hold pointers to them.
    auto [it, inserted] = sections_.try_emplace(name);
    if (inserted) {
      it->second.name = name;
      const Node* holder = root_->document.root;
      if (version_ != Version::Swagger2) holder = holder->Find("components");
      const Node* existing = holder != nullptr ? holder->Find(name) : nullptr;
      // The keys already in the root's section of that name count as taken, so an added name never
      // overwrites one.
      if (existing != nullptr && existing->IsMapping()) {
        for (const Entry& entry : existing->Entries()) it->second.taken.emplace(entry.key);
      }
      // Keeps first-use order, which is the order WithSections adds the sections in.
      sectionOrder_.push_back(&it->second);
    }
    return it->second;
  }

  static std::string NameFor(Section& section, const Resolution& resolved) {
    std::string base;
    // A pointer target takes its last token, such as Pet for the schema entry Pet. A whole
    // document takes its file name without folders, query, fragment or extension, percent-decoded,
    // so ../common/Error%20Model.yaml gives "Error Model".
    if (!resolved.tokens.empty()) {
      base = resolved.tokens.back();
    } else {
      std::string_view file(resolved.scope.document->name.shown);
      file = file.substr(0, file.find_first_of("?#"));
      const std::size_t slash = file.find_last_of('/');
      if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
      if (const std::size_t extension = DefinitionExtensionSize(file); extension < file.size()) {
        file.remove_suffix(extension);
      }
      base = kit::http::PercentDecode(file);
    }
    // Names of components are letters, digits, ".", "-" and "_".
    for (char& c : base) {
      // "Error Model" becomes "Error_Model".
      if (!(support::IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_')) c = '_';
    }
    if (base.empty()) base = "Bundled";
    std::string name = base;
    // Clashes add a counter starting at 2: Pet, then Pet_2, then Pet_3.
    for (int n = 2; section.taken.contains(name); ++n) name = base + "_" + std::to_string(n);
    section.taken.insert(name);
    return name;
  }

  // A discriminator's mapping value that names a document (it holds a "/" or ends in a
  // definition's extension) and resolves is rewritten to where its schema is placed; a bare
  // schema name stays.
  const Node* VisitDiscriminator(const Node& node, const Scope& scope) {
    if (!node.IsMapping()) return &node;
    const Node* mapping = node.Find("mapping");
    if (mapping == nullptr || !mapping->IsMapping()) return &node;
    const auto entries = mapping->Entries();
    std::vector<const Node*> values(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      values[i] = entries[i].value;
      if (!entries[i].value->IsString()) continue;
      const std::string_view value = entries[i].value->Text();
      // A bare name such as "Dog" names a schema in the same components, not a document, and is
      // left as it is.
      if (value.find('/') == std::string_view::npos && !HasDefinitionExtension(value)) continue;
      Resolution resolved = Resolve(scope, value, /*quiet=*/true, ObjectKind::Schema);
      if (resolved.kind == Resolution::Kind::Point) {
        values[i] = arena_.String(resolved.location);
      } else if (resolved.kind == Resolution::Kind::Place) {
        values[i] = arena_.String(PlaceInSection(SectionName(ObjectKind::Schema, version_), resolved, ObjectKind::Schema));
      }
    }
    const Node* rewritten = Rebuilt(*mapping, values);
    // Nothing was rewritten, so the discriminator is returned as it was.
    if (rewritten == mapping) return &node;
    std::vector<Entry> out(node.Entries().begin(), node.Entries().end());
    for (Entry& entry : out) {
      if (entry.key == "mapping") entry.value = rewritten;
    }
    return arena_.Mapping(out);
  }

  // A Link's operationRef names an operation inside a path item, which may be placed only later:
  // its text is settled once everything is placed.
  const Node* VisitOperationRef(const Node& value, const Scope& scope) {
    if (!value.IsString()) return &value;
    // Resolved as Skip, so the target is not walked; only its place is wanted.
    Resolution resolved = Resolve(scope, value.Text(), /*quiet=*/true, ObjectKind::Skip);
    if (resolved.kind == Resolution::Kind::Point) return arena_.String(resolved.location);
    if (resolved.kind == Resolution::Kind::Left) return &value;
    // A fresh node in arena_ copied from the value, so FinishLink can change its text without
    // touching the parsed document.
    Node* node = arena_.NewNode();
    *node = value;
    links_.push_back(PendingLink{node, resolved.scope.document, std::move(resolved.tokens)});
    return node;
  }

  void FinishLink(PendingLink& link) {
    // When no ancestor of the operation got a place, the copy keeps the reference as written.
    if (auto location = PlacedLocation(*link.document, link.tokens)) {
      const std::string_view kept = arena_.Keep(*location);
      link.node->data = kept.data();
      link.node->size = static_cast<std::uint32_t>(kept.size());
    }
  }

  // Where the node that `tokens` names in `document` stands in the bundle: the place of its
  // nearest placed ancestor (itself included) and the rest of the pointer.
  std::optional<std::string> PlacedLocation(const Loaded& document, const std::vector<std::string>& tokens) const {
    const Node* at = document.document.root;
    std::optional<std::string> found;
    std::size_t foundAt = 0;
    // The check comes before each step, so the root and every ancestor along the pointer are
    // tried, and the last, deepest placed one wins.
    for (std::size_t i = 0;; ++i) {
      if (const auto placed = placed_.find(at); placed != placed_.end()) {
        found = placed->second;
        foundAt = i;
      }
      if (i == tokens.size()) break;
      at = Step(*at, tokens[i]);
      // A pointer that leads nowhere gives no location.
      if (at == nullptr) return std::nullopt;
    }
    if (!found) return std::nullopt;
    // If pet.yaml's root was placed at the Pet schema entry, the tokens properties and id give
    // that location with both appended; in the root document the top is placed at "#", so any
    // pointer there comes back as itself.
    for (std::size_t i = foundAt; i < tokens.size(); ++i) AppendToken(*found, tokens[i]);
    return found;
  }

  Resolution Resolve(const Scope& scope, std::string_view reference, bool quiet, ObjectKind ctx) {
    Resolution out;
    Loaded* document = scope.document;
    std::string fragment;
    if (reference.starts_with('#')) {
      // Inside the document sent, as written.
      if (document == root_) return out;
      fragment = std::string(reference.substr(1));
    } else {
      auto located = Locate(scope.name, reference);
      if (!located) {
        if (quiet) return out;
        Refuse(scope.name, reference, located.error().message);
      }
      // Locate answered but named no document, so the reference stays as written.
      if (!*located) return out;  // the service's to fetch
      // A reference from an extension with no fragment may name a plain file, which is then loaded
      // as text.
      document = Load(scope.name, reference, (*located)->name, ctx == ObjectKind::Extension && (*located)->fragment.empty());
      fragment = std::move((*located)->fragment);
      // Any reference that reaches another document means there is something to bundle.
      if (document != root_) external_ = true;
    }

    std::vector<std::string> tokens;
    // An empty fragment, or one led by "/" or "%", is read as a JSON pointer, the empty one naming
    // the whole document; anything else is a `$anchor` name, looked up percent-decoded.
    if (fragment.empty() || fragment.front() == '/' || fragment.front() == '%') {
      auto parsed = PointerTokens(fragment);
      if (!parsed) {
        if (quiet) return out;
        Refuse(scope.name, reference, TOrEnglish("'#{{.Pointer}}' is no JSON pointer", {{"Pointer", fragment}}));
      }
      tokens = std::move(*parsed);
    } else {
      const auto& anchors = AnchorsOf(*document);
      const auto found = anchors.find(kit::http::PercentDecode(fragment));
      if (found == anchors.end()) {
        if (quiet) return out;
        Refuse(scope.name, reference,
               TOrEnglish("no schema of '{{.Path}}' has the anchor '{{.Anchor}}'",
                          {{"Path", document->name.shown}, {"Anchor", fragment}}));
      }
      tokens = found->second;
    }
    const Node* target = EvaluatePointer(*document->document.root, tokens);
    if (target == nullptr) {
      if (quiet) return out;
      Refuse(scope.name, reference,
             TOrEnglish("the JSON pointer '#{{.Pointer}}' does not resolve in '{{.Path}}'",
                        {{"Pointer", fragment}, {"Path", document->name.shown}}));
    }
    // A target inside something already placed is pointed at; otherwise it still needs a place of
    // its own.
    if (auto location = PlacedLocation(*document, tokens)) {
      out.kind = Resolution::Kind::Point;
      out.location = std::move(*location);
      out.target = target;
      out.scope = Scope{document, document->name};
      return out;
    }
    out.kind = Resolution::Kind::Place;
    out.target = target;
    out.scope = Scope{document, document->name};
    out.tokens = std::move(tokens);
    return out;
  }

  // What the source says of a reference, asked once per folder: a split tool's layout names the
  // same component files from every path file of a folder, and each answer costs the file system
  // a walk of the path.
  support::Expected<std::optional<Located>> Locate(const DocumentName& from, std::string_view reference) {
    // An empty or query-only reference resolves against the whole document name, not just its
    // folder, so it is not cached.
    if (reference.empty() || reference.front() == '?') return source_.Locate(from, reference);
    // The key is the referring document's folder up to and including its last "/", a NUL, then the
    // reference. From specs/paths/pets.yaml and specs/paths/users.yaml, ../schemas/Pet.yaml shares
    // one key; a base with no "/" gives an empty folder, since npos + 1 is 0.
    std::string key = from.base.substr(0, from.base.rfind('/') + 1);
    key += '\0';
    key += reference;
    auto found = located_.find(key);
    // Failures are cached as well, so a bad reference gives the same error each time it is met.
    if (found == located_.end()) found = located_.emplace(std::move(key), source_.Locate(from, reference)).first;
    return found->second;
  }

  const std::unordered_map<std::string, std::vector<std::string>>& AnchorsOf(Loaded& document) {
    // Built on the first anchor reference into the document and kept with it.
    if (!document.anchors) {
      document.anchors.emplace();
      std::vector<std::string> path;
      CollectAnchors(*document.document.root, path, *document.anchors, 0);
    }
    return *document.anchors;
  }

  void CollectAnchors(const Node& node, std::vector<std::string>& path,
                      std::unordered_map<std::string, std::vector<std::string>>& anchors, int depth) {
    // Past the depth limit it stops without error, so an anchor there is reported as not found.
    if (depth > limits_.depth) return;
    if (node.IsMapping()) {
      if (const Node* anchor = node.Find("$anchor"); anchor != nullptr && anchor->IsString()) {
        // The first schema in walk order with a given `$anchor` keeps it; the stored path holds
        // its pointer tokens, with array indexes in decimal.
        anchors.try_emplace(std::string(anchor->Text()), path);
      }
      for (const Entry& entry : node.Entries()) {
        path.emplace_back(entry.key);
        CollectAnchors(*entry.value, path, anchors, depth + 1);
        path.pop_back();
      }
    } else if (node.IsSequence()) {
      const auto items = node.Items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(std::to_string(i));
        CollectAnchors(*items[i], path, anchors, depth + 1);
        path.pop_back();
      }
    }
  }

  // A schema's `$id` resolved against the base it appears under.
  static std::string Rebase(const std::string& base, std::string_view id) {
    // With a scheme on either side, URL resolution decides.
    if (!kit::http::UrlScheme(base).empty() || !kit::http::UrlScheme(id).empty()) {
      return kit::http::ResolveUrl(base, id);
    }
    // A rooted id replaces the base whole; otherwise it replaces the base's last segment, its
    // fragment dropped either way. With base schemas/pet.yaml, id common/tag.json#x gives
    // schemas/common/tag.json.
    if (id.starts_with('/')) return std::string(id.substr(0, id.find('#')));
    const std::size_t slash = base.rfind('/');
    return (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) +
           std::string(id.substr(0, id.find('#')));
  }

  Loaded* Load(const DocumentName& from, std::string_view reference, const DocumentName& name, bool textWanted) {
    // Each document is loaded only once per id; any further reference reuses it.
    if (const auto found = byId_.find(name.id); found != byId_.end()) return found->second;
    // The read is capped by what the input budget has left, and min keeps the subtraction from
    // wrapping: with 1,000,000 allowed and 1,200,000 read so far, the cap is 0.
    auto text = source_.Read(name, limits_.inputBytes - std::min(bytes_, limits_.inputBytes));
    if (!text) Refuse(from, reference, text.error().message);
    bytes_ += text->size();
    auto loaded = std::make_unique<Loaded>();
    loaded->name = name;
    // The text is moved in before parsing, so nodes that point into it stay valid for as long as
    // the Loaded lives.
    loaded->text = std::move(*text);
    // Only a text wanted as such, and not named like a definition, becomes a single string node.
    if (textWanted && !HasDefinitionExtension(name.shown)) {
      // A code sample kept in a file of its own comes in as its text.
      if (const auto invalid = FirstInvalidUtf8(loaded->text)) {
        Refuse(from, reference,
               TOrEnglish("'{{.Path}}' is not valid UTF-8 (at byte {{.Offset}})",
                          {{"Path", name.shown}, {"Offset", std::to_string(*invalid)}}));
      }
      loaded->document.arena = std::make_unique<Arena>();
      loaded->document.root = loaded->document.arena->String(loaded->text);
    } else {
      // Parts are parsed into the shared parts_ arena.
      auto read = ReadDocument(loaded->text, ReadLimits{limits_.depth, 0}, &parts_);
      if (!read) Refuse(from, reference, Explain(name, read.error()));
      loaded->document = std::move(*read);
    }
    Loaded* raw = loaded.get();
    byId_.emplace(name.id, raw);
    documents_.push_back(std::move(loaded));
    return raw;
  }

  std::string Explain(const DocumentName& name, const ReadFailure& failure) const {
    switch (failure.kind) {
      case ReadFailure::Kind::InvalidUtf8:
        return TOrEnglish("'{{.Path}}' is not valid UTF-8 (at byte {{.Offset}})",
                          {{"Path", name.shown}, {"Offset", std::to_string(failure.offset)}});
      case ReadFailure::Kind::TooDeep:
        return TOrEnglish("'{{.Path}}' nests deeper than {{.Depth}} levels",
                          {{"Path", name.shown}, {"Depth", std::to_string(limits_.depth)}});
      case ReadFailure::Kind::TooLarge:
        return TOrEnglish("'{{.Path}}' would grow too large with its YAML aliases expanded", {{"Path", name.shown}});
      case ReadFailure::Kind::NotTree:
        return TOrEnglish("'{{.Path}}' holds YAML that has no JSON form: {{.Problem}}",
                          {{"Path", name.shown}, {"Problem", failure.problem}});
      case ReadFailure::Kind::Syntax:
        // Syntax falls through to the general message with the line and column.
        break;
    }
    return TOrEnglish("'{{.Path}}' is neither JSON nor YAML: line {{.Line}}, column {{.Column}}: {{.Problem}}",
                      {{"Path", name.shown},
                       {"Line", std::to_string(failure.line)},
                       {"Column", std::to_string(failure.column)},
                       {"Problem", failure.problem}});
  }

  // The root with what was placed in its sections.
  const Node* WithSections(const Node& root) {
    if (sectionOrder_.empty()) return &root;
    // Swagger 2.0 sections are added at the root itself.
    if (version_ == Version::Swagger2) return WithAdded(root, sectionOrder_, "");
    const Node* components = root.Find("components");
    if (components != nullptr && !components->IsMapping()) {
      FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: its 'components' is not a "
                          "mapping, and the parts it refers to must be placed there.",
                          {}));
    }
    // A root without components gets an empty mapping to fill, which Replaced adds at the root's
    // end.
    const Node* filled = WithAdded(components != nullptr ? *components : *arena_.Mapping({}), sectionOrder_,
                                   "components/");
    return Replaced(root, "components", filled);
  }

  const Node* WithAdded(const Node& holder, const std::vector<Section*>& sections, std::string_view shownPrefix) {
    const Node* out = &holder;
    for (const Section* section : sections) {
      const Node* existing = out->Find(section->name);
      if (existing != nullptr && !existing->IsMapping()) {
        FailWith(TOrEnglish("The OpenAPI definition cannot be sent as one document: its '{{.Section}}' is not a "
                            "mapping, and the parts it refers to must be placed there.",
                            {{"Section", std::string(shownPrefix) + section->name}}));
      }
      std::vector<Entry> entries;
      // Existing entries come first, then the added ones in the order their names were given; by
      // now each value has been filled by its Work item.
      if (existing != nullptr) entries.assign(existing->Entries().begin(), existing->Entries().end());
      for (const auto& [name, value] : section->added) entries.push_back(Entry{arena_.Keep(name), value});
      // Each section is added onto the result of the one before, so all sections end up in one
      // rebuilt holder.
      out = Replaced(*out, section->name, arena_.Mapping(entries));
    }
    return out;
  }

  // The mapping with `key`'s value replaced, or the entry added at its end.
  const Node* Replaced(const Node& mapping, std::string_view key, const Node* value) {
    std::vector<Entry> entries(mapping.Entries().begin(), mapping.Entries().end());
    bool found = false;
    // Searched from the end, so with a duplicate key the last one is replaced.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->key == key) {
        it->value = value;
        found = true;
        break;
      }
    }
    if (!found) entries.push_back(Entry{arena_.Keep(key), value});
    return arena_.Mapping(entries);
  }

  DocumentSource& source_;
  BundleLimits limits_;
  Version version_ = Version::OpenApi30;
  Arena arena_;
  Arena parts_;  // the nodes of every part: thousands of small documents share its blocks
  Loaded* root_ = nullptr;
  std::vector<std::unique_ptr<Loaded>> documents_;
  std::unordered_map<std::string, Loaded*> byId_;
  // Bytes of every document read so far, root included.
  std::size_t bytes_ = 0;
  // Set once any reference reaches a document other than the root.
  bool external_ = false;
  // Maps each target node to its location in the bundle, the root's top to "#"; entries are only
  // ever added with emplace, so a first place is never replaced.
  std::unordered_map<const Node*, std::string> placed_;
  // Targets that ReserveSectionEntries placed at their own section entries.
  std::unordered_set<const Node*> reserved_;
  std::unordered_map<std::string, support::Expected<std::optional<Located>>> located_;
  struct PairHash {
    std::size_t operator()(const std::pair<const Node*, ObjectKind>& key) const {
      return std::hash<const void*>()(key.first) ^ static_cast<std::size_t>(key.second);
    }
  };
  std::unordered_map<std::pair<const Node*, ObjectKind>, const Node*, PairHash> memo_;
  std::unordered_map<std::string, Section> sections_;
  std::vector<Section*> sectionOrder_;
  // A deque rather than a vector: Work items hold frames that point into themselves and into
  // origin_, so elements must stay put as more are queued.
  std::deque<Work> work_;
  std::vector<PendingLink> links_;
  // The parent of the first frame of every queued target; its depth is 0.
  Frame origin_;
};

}  // namespace

// Returns an error for a Failure, nullopt when the text is to be sent as written, and otherwise
// the bundled document with the names of the parts brought in; each call uses a fresh Bundler.
support::Expected<std::optional<Bundled>> BundleDefinition(std::string_view rootText, const DocumentName& root,
                                                           DocumentSource& source, const BundleLimits& limits) {
  try {
    Bundler bundler(source, limits);
    return bundler.Run(rootText, root);
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

}  // namespace plugin::definition

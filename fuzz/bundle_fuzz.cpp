// The document reader and the bundler on any input: a root and its parts in one text, each part
// after a line "--- NAME" (the root comes first, named "root.yaml"). Whatever the text, nothing
// crashes, every tree read and written reads back, and a bundle reads back in the root's format.
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "plugin/definition/bundler.hpp"
#include "plugin/definition/document_tree.hpp"

namespace {

using namespace plugin::definition;

// Serves the parts parsed from the input out of memory in place of files, so every reference the
// bundler follows resolves only to another part of the same input.
class MemorySource final : public DocumentSource {
 public:
  explicit MemorySource(const std::map<std::string, std::string>& parts) : parts_(parts) {}

  // A reference that names a part as a whole resolves to it with an empty fragment. Otherwise the
  // text before the first '#' must name a part and the rest becomes the fragment, so "b.yaml#/x"
  // gives part "b.yaml" and fragment "/x".
  support::Expected<std::optional<Located>> Locate(const DocumentName&, std::string_view reference) override {
    const std::string whole(reference);
    if (parts_.contains(whole)) return std::optional<Located>(Located{DocumentName{whole, whole, whole}, ""});
    const std::size_t hash = whole.find('#');
    const std::string name = whole.substr(0, hash);
    // An unknown part fails with ENOENT, as a missing file would.
    if (!parts_.contains(name)) {
      support::Error error("no such part");
      error.code = ENOENT;
      return std::unexpected(std::move(error));
    }
    return std::optional<Located>(
        Located{DocumentName{name, name, name}, hash == std::string::npos ? "" : whole.substr(hash + 1)});
  }

  // Both branches of Locate return only names present in the map, so at() finds names that come
  // from it. A part longer than limit fails as an oversized file would.
  support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) override {
    const std::string& text = parts_.at(name.id);
    if (text.size() > limit) return std::unexpected(support::Error("beyond the size a bundle may reach"));
    return text;
  }

 private:
  // Held by reference: the map must outlive the source, as it does in the entry point.
  const std::map<std::string, std::string>& parts_;
};

// A tree written as YAML, and as JSON where it has a JSON form, reads back.
void CheckRoundTrip(std::string_view text) {
  auto read = ReadDocument(text);
  // Text that does not read is no finding; only trees that read are written back.
  if (!read) return;
  // A write that fails, for instance past 64 MiB, is skipped; only a write that succeeds must read
  // back.
  auto yaml = WriteYaml(*read->root, 64u << 20);
  if (yaml) FUZZ_CHECK(ReadDocument(*yaml).has_value(), "a tree written as YAML does not read back");
  auto json = WriteJson(*read->root, 64u << 20);
  if (json) {
    auto again = ReadDocument(*json);
    FUZZ_CHECK(again.has_value() && again->format == TreeFormat::Json, "a tree written as JSON does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  std::map<std::string, std::string> parts;
  std::string current = "root.yaml";
  std::size_t start = 0;
  // Splits the input at each "\n--- NAME" line: "a\n--- b.yaml\nc" gives root.yaml = "a\n" and
  // b.yaml = "c". Looping while start <= size still records an empty last part, and empty input
  // yields one empty root.
  while (start <= input.size()) {
    const std::size_t marker = input.find("\n--- ", start);
    // end reaches just past the newline before the marker, so each part keeps its final line
    // break.
    const std::size_t end = marker == std::string_view::npos ? input.size() : marker + 1;
    // A repeated name overwrites its earlier part.
    parts[current] = std::string(input.substr(start, end - start));
    if (marker == std::string_view::npos) break;
    const std::size_t nameEnd = input.find('\n', marker + 5);
    current = std::string(input.substr(marker + 5, nameEnd == std::string_view::npos ? std::string_view::npos
                                                                                      : nameEnd - marker - 5));
    // A name line with no newline after it sets start past the input's end, so the loop stops and
    // that name gets no part.
    start = nameEnd == std::string_view::npos ? input.size() + 1 : nameEnd + 1;
  }
  for (const auto& [name, text] : parts) CheckRoundTrip(text);

  MemorySource source(parts);
  // The first pass always stores root.yaml, so this lookup finds an existing entry.
  const std::string root = parts["root.yaml"];
  BundleLimits limits;
  limits.inputBytes = 1u << 20;
  limits.depth = 64;
  limits.outputAllowance = 4u << 20;
  auto bundled = BundleDefinition(root, DocumentName{"root.yaml", "root.yaml", "root.yaml"}, source, limits);
  // Only a call that succeeds and yields a bundle is checked: the bundle must read back, in the
  // same format as the root.
  if (bundled && *bundled) {
    auto sent = ReadDocument((*bundled)->document);
    FUZZ_CHECK(sent.has_value(), "a bundle does not read back");
    auto original = ReadDocument(root);
    FUZZ_CHECK(original.has_value() && sent->format == original->format, "a bundle changed the root's format");
  }
  return 0;
}

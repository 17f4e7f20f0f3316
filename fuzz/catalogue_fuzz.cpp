// The message catalogue reader, on any bytes, against the general JSON reader: a well-formed
// UTF-8 document is a catalogue exactly when it is an array of objects whose members are all
// strings, each with an "id" and a "translation", and then both readers agree on every entry
// (a later entry with the same id wins). Each entry then goes through the translator, with and
// without values, which renders its placeholders.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "plugin/i18n/translator.hpp"
#include "support/json.hpp"

namespace {

// The catalogue the general reader sees in the document, if it is one.
std::optional<plugin::i18n::Catalogue> AsCatalogue(const nlohmann::json& document) {
  if (!document.is_array()) return std::nullopt;
  plugin::i18n::Catalogue catalogue;
  for (const auto& entry : document) {
    if (!entry.is_object()) return std::nullopt;
    for (const auto& member : entry) {
      if (!member.is_string()) return std::nullopt;
    }
    if (!entry.contains("id") || !entry.contains("translation")) return std::nullopt;
    catalogue.insert_or_assign(entry["id"].get<std::string>(), entry["translation"].get<std::string>());
  }
  return catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document = fuzz::AsText(data, size);
  const auto catalogue = plugin::i18n::ParseCatalogue(document, "xx_XX.all.json");
  if (!catalogue) {
    FUZZ_CHECK(catalogue.error().message.find("xx_XX.all.json") != std::string::npos,
               "a catalogue error that does not name the catalogue");
  }

  // The general reader replaces ill-formed UTF-8, the catalogue reader keeps the bytes: compare
  // well-formed documents only.
  if (fuzz::IsValidUtf8(document)) {
    const auto parsed = support::json::Parse(document);
    const auto expected = parsed ? AsCatalogue(*parsed) : std::nullopt;
    FUZZ_CHECK(expected.has_value() == catalogue.has_value(),
               "the catalogue reader and the JSON reader disagree on whether this is a catalogue");
    if (expected) FUZZ_CHECK(*expected == *catalogue, "the catalogue reader and the JSON reader read other entries");
  }

  if (!catalogue) return 0;
  const plugin::i18n::Translator translate(*catalogue);
  const support::Values values{{"Name", "petstore"}, {"Count", 3}, {"List", support::Value::Strings({"a", "b"})}};
  std::size_t translated = 0;
  for (const auto& [id, translation] : *catalogue) {
    if (++translated > 64) break;  // enough to render every kind of placeholder
    const std::string plain = translate(id);
    const std::string filled = translate(id, values);
    FUZZ_CHECK(!plain.empty() || id.empty(), "a known identifier translated to nothing");
    FUZZ_CHECK(!filled.empty() || id.empty(), "a known identifier translated to nothing");
    if (translation.find("{{") == std::string::npos && !translation.empty()) {
      FUZZ_CHECK(plain == translation && filled == translation, "a plain translation was changed");
    }
  }
  (void)translate("an identifier not in the catalogue");
  return 0;
}

// The JSON reader and the record binding, on any bytes. Besides not crashing:
//  - a document that reads writes back (compact and indented) to text that reads as the same
//    document, and what is written is well-formed UTF-8;
//  - every record survives the round trip of record_round_trip.hpp; infinities and negative
//    zeros are the exception there and here (see HasUnwritableNumber).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.hpp"
#include "record_round_trip.hpp"
#include "plugin/models/sdk_gen.hpp"
#include "support/json.hpp"

namespace {

// Every member type the binding knows, nested once.
struct Inner {
  std::string Text;
  std::int64_t Count = 0;
};

struct AllKinds {
  std::string Text;
  bool Flag = false;
  int Small = 0;
  std::int64_t Wide = 0;
  std::uint64_t Unsigned = 0;
  double Real = 0;
  nlohmann::json Any;
  std::vector<Inner> Items;
  std::optional<std::vector<std::string>> MaybeTexts;
  std::map<std::string, std::int64_t> Counts;
  Inner Nested;
  std::string Omitted;
};

}  // namespace

template <>
struct support::json::Binding<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{Field{"text", &Inner::Text}, Field{"count", &Inner::Count}};
};

template <>
struct support::json::Binding<AllKinds> {
  using R = AllKinds;
  static constexpr std::string_view name = "AllKinds";
  static constexpr auto fields = std::tuple{
      Field{"text", &R::Text},       Field{"flag", &R::Flag},
      Field{"small", &R::Small},     Field{"wide", &R::Wide},
      Field{"unsigned", &R::Unsigned}, Field{"real", &R::Real},
      Field{"any", &R::Any},         Field{"items", &R::Items},
      Field{"maybe", &R::MaybeTexts}, Field{"counts", &R::Counts},
      Field{"nested", &R::Nested},   Field{"omitted", &R::Omitted, kOmitEmpty}};
};

namespace {

namespace json = support::json;

void CheckWritesBack(const nlohmann::json& document, bool exact) {
  for (const bool indent : {false, true}) {
    json::Writer writer(json::WriteOptions{.indent = indent});
    writer.Json(document);
    FUZZ_CHECK(fuzz::IsValidUtf8(writer.str()), "the writer wrote ill-formed UTF-8");
    const auto again = json::Parse(writer.str());
    FUZZ_CHECK(again.has_value(), "what the writer wrote does not read");
    FUZZ_CHECK(!exact || *again == document, "what the writer wrote reads as another document");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  bool exact = true;
  if (const auto document = json::Parse(text)) {
    exact = !fuzz::HasUnwritableNumber(*document);
    CheckWritesBack(*document, exact);
  } else {
    FUZZ_CHECK(!document.error().message.empty(), "a parse error without a text");
  }
  (void)fuzz::DecodeAndCheck<AllKinds>(text, exact);
  (void)fuzz::DecodeAndCheck<plugin::models::SdkGenResponse>(text, exact);
  (void)fuzz::DecodeAndCheck<plugin::models::JobStatusResponse>(text, exact);
  (void)fuzz::DecodeAndCheck<plugin::models::OpenAPIValidatorResponse>(text, exact);
  (void)fuzz::DecodeAndCheck<plugin::models::SdkGenParseError>(text, exact);
  return 0;
}

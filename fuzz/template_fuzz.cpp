// The template renderer of messages and help, on any template text and any value. The input is
// the template, a NUL byte, then a JSON document that becomes the value the template sees (any
// other text gives a fixed map of values). Besides not crashing or hanging: a text without "{{"
// renders as itself, a failure has a text, and rendering twice gives the same result.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "support/json.hpp"
#include "support/text_template.hpp"

namespace {

// The value a JSON document stands for. Nesting deeper than any template could need is cut.
support::Value ToValue(const nlohmann::json& j, int depth = 0) {
  if (depth > 64) return {};
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return j.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return j.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return j.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return j.get<double>();
    case nlohmann::json::value_t::array: {
      support::Value::List list;
      for (const auto& element : j) list.push_back(ToValue(element, depth + 1));
      return list;
    }
    case nlohmann::json::value_t::object: {
      support::Value::Map map;
      for (const auto& [key, element] : j.items()) map.emplace(key, ToValue(element, depth + 1));
      return map;
    }
    default:
      return {};
  }
}

support::Value FixedValues() {
  return support::Values{{"Name", "petstore"},
                         {"Count", 2},
                         {"Empty", ""},
                         {"Flags", support::Value::Strings({"--android", "--ios"})},
                         {"Command", support::Values{{"Name", "generate"}, {"Usage", "{{.Name}}"}}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  support::Value dot = FixedValues();
  if (split != std::string_view::npos) {
    if (const auto document = support::json::Parse(input.substr(split + 1))) dot = ToValue(*document);
  }

  const auto rendered = support::RenderTemplate(text, dot);
  if (rendered) {
    if (text.find("{{") == std::string_view::npos) FUZZ_CHECK(*rendered == text, "plain text was changed");
  } else {
    FUZZ_CHECK(!rendered.error().message.empty(), "a template error without a text");
  }
  const auto again = support::RenderTemplate(text, dot);
  FUZZ_CHECK(again.has_value() == rendered.has_value(), "rendering twice gave another outcome");
  FUZZ_CHECK(rendered ? *again == *rendered : again.error().message == rendered.error().message,
             "rendering twice gave another text");
  return 0;
}

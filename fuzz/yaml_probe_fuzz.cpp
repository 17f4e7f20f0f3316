// The YAML probe on any text: the quick pass may say yes only where libyaml says yes (whose yes,
// or yaml-cpp's, was the verdict before the quick pass existed), so that no text changes its
// verdict; and the whole probe answers without crashing.
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "plugin/commands/yaml_probe.hpp"
#include "plugin/commands/yaml_quick_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plugin::commands;
  const std::string_view text = fuzz::AsText(data, size);
  if (SurelyYaml(text)) {
    FUZZ_CHECK(LibYamlAccepts(text), "the quick pass accepted a text that libyaml refuses");
  }
  (void)ParsesAsYaml(text);
  return 0;
}

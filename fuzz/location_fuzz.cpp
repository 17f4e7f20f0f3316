// The tests on a definition location (URL, this machine, absolute path) and the SDK name taken
// from it, on any text: they must answer without crashing and in linear time (the URL and path
// patterns run on text typed by the user or served by an app), and the derived values must keep
// their promises.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "plugin/commands/location.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plugin::commands;
  const std::string_view location = fuzz::AsText(data, size);

  (void)isLocalHost(location);
  (void)isURL(location);
  (void)isFilePath(location);

  const std::string cleaned = cleanLocation(location);
  FUZZ_CHECK(cleaned == location || cleaned == "./" + std::string(location),
             "cleanLocation changed more than a leading ./");

  if (const auto name = convertLocationToName(location)) {
    // A location with a definition's extension gives one path segment of it; any other
    // location is its own name.
    const bool hasExtension = location.find(".yaml") != std::string_view::npos ||
                              location.find(".json") != std::string_view::npos ||
                              location.find(".yml") != std::string_view::npos;
    if (hasExtension) {
      FUZZ_CHECK(name->find('/') == std::string::npos, "an SDK name holds a /");
      FUZZ_CHECK(location.find(*name) != std::string_view::npos, "an SDK name that is not in the location");
    } else {
      FUZZ_CHECK(*name == location, "a location without extension is not its own name");
    }
  } else {
    FUZZ_CHECK(!name.error().message.empty(), "an SDK name error without a text");
  }
  return 0;
}

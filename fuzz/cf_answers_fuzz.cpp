// The Cloud Foundry API's answers, on any bytes as the body: the apps of a space, the spaces of
// a user, the environment of an app and the error body decode without crashing, each record
// survives the round trip of record_round_trip.hpp, and the apps' names, states and buildpacks
// make table rows as the list command shows them. (The client's own handling of an answer is
// private and goes through HTTP, to hosts an answer names; the records are what it decodes.)
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "record_round_trip.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/commands/apps_table.hpp"
#include "plugin/models/cloud_foundry.hpp"

namespace {

namespace models = plugin::models;
namespace table = plugin::commands;

void CheckName(const std::string& name) {
  const std::string shown = table::TableName(name);
  if (name.size() < 30) {
    FUZZ_CHECK(shown == name, "a short app name was changed");
    return;
  }
  FUZZ_CHECK(shown.ends_with("..."), "a long app name is not cut with ...");
  const std::string kept = shown.substr(0, shown.size() - 3);
  FUZZ_CHECK(kept.size() <= 26 && name.starts_with(kept), "a long app name is not cut to its first bytes");
  FUZZ_CHECK(kept.size() == name.size() || (static_cast<unsigned char>(name[kept.size()]) & 0xC0) != 0x80,
             "a long app name is cut inside a character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  const bool exact = fuzz::WritesExactly(body);
  const auto apps = fuzz::DecodeAndCheck<models::CloudFoundryAppsAPIResponse>(body, exact);
  (void)fuzz::DecodeAndCheck<models::GetSpaceGUIDResponse>(body, exact);
  const auto env = fuzz::DecodeAndCheck<models::CFEnvResponse>(body, exact);
  (void)fuzz::DecodeAndCheck<models::CFEnvErrorResponse>(body, exact);

  const auto& uris = env.ApplicationEnv.VCAPApplication.ApplicationURIs;
  const auto spec = env.EnvironmentJSON.find("OPENAPI_SPEC");
  const std::string url = "https://" + (uris.empty() ? std::string() : uris.front()) +
                          (spec != env.EnvironmentJSON.end() && spec->second.is_string()
                               ? spec->second.get<std::string>()
                               : std::string());
  std::size_t rows = 0;
  for (const auto& app : apps.Resources) {
    if (++rows > 32) break;  // every kind of row is reached long before
    CheckName(app.Entity.Name);
    plugin::api::AppRow row{app.Entity.Name, app.Entity.State,
                            plugin::api::RuntimeOf(app.Entity.Buildpack, app.Entity.DetectedBuildpack),
                            {rows % 3 == 0 ? std::nullopt : std::optional<std::string>(url), rows % 2 == 0},
                            rows % 2 == 0};
    const std::string line = table::TableRow(row, rows % 2 == 0);
    FUZZ_CHECK(line.ends_with('\n'), "a table row without its line break");
  }
  return 0;
}

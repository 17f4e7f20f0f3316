// The services' endpoints made from the platform's, and the authorisation value.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "build_config.hpp"
#include "plugin/commands/endpoints.hpp"

namespace {

using namespace plugin::commands;

// Only the first lowercase api is replaced, wherever it occurs: the second api in the path stays,
// the one inside rapid is replaced, and text without a lowercase api comes back as given, the
// empty string included.
TEST(Endpoints, FirstApiIsReplacedByTheBuildLabels) {
  const std::string proxy = build_config::kCloudFoundryProxyLabel;
  const std::string service = build_config::kSdkGenServiceLabel;
  EXPECT_EQ(getCloudFoundryAPIEndpoint("https://api.eu.example.com"), "https://" + proxy + ".eu.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://api.eu.example.com"), "https://" + service + ".eu.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("http://127.0.0.1:8080/api/api"), "http://127.0.0.1:8080/" + service + "/api");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://rapid.example.com"), "https://r" + service + "d.example.com");
  for (const char* unchanged : {"https://cloud.example.com", "", "https://API.example.com"}) {
    EXPECT_EQ(getCloudFoundryAPIEndpoint(unchanged), unchanged);
    EXPECT_EQ(getSDKGenServiceAPIEndpoint(unchanged), unchanged);
  }
}

// The first lowercase bearer is capitalised even when it is not at the start, later ones stay as
// they are, and an all-capitals BEARER is left alone.
TEST(Endpoints, BearerIsCapitalisedOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"bearer abc", "Bearer abc"}, {"Bearer abc", "Bearer abc"}, {"", ""},
      {"bearer bearer", "Bearer bearer"}, {"BEARER abc", "BEARER abc"}, {"x bearer", "x Bearer"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(formatBearerTokenForSDKGen(in), out) << in;
}

}  // namespace

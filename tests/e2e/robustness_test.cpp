// What comes from outside cannot exhaust the plugin: answers beyond the size limit fail cleanly,
// and a definition from this machine has no such limit.
#include <gtest/gtest.h>

#include <cstdint>

#include "e2e/command_fixture.hpp"

namespace {

using namespace sdkgen_e2e;

const std::string kPass = R"({"status": "PASS"})";
const std::string kTooLarge = "response body exceeds the limit of 32 MiB";
// One byte over the limit on the services' answers.
constexpr std::uint64_t kOverLimit = 32 * 1024 * 1024 + 1;

class RobustnessTest : public CommandTest {};

TEST_F(RobustnessTest, AnAnswerOverTheLimitIsATransportFailure) {
  server.On("POST", Service("/sdkgen/api/validate"), Answer::Generated(kOverLimit, "application/json"));
  server.On("GET", Proxy("/v2/spaces/space-guid-1/apps"), Answer::Generated(kOverLimit, "application/json"));
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"validate", "https://specs.example.com/petstore.json"},
       "FAILED\nAn unexpected error occurred.\nError: [" + kTooLarge + "]\n\n"},
      {{"list"}, "FAILED\n[" + kTooLarge + "]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto result = Run(c.args);
    EXPECT_EQ(result.status, 1) << Describe(result);
    ASSERT_NE(result.out.find(kSpinnerCleared), std::string::npos) << result.out;
    EXPECT_EQ(AfterSpinner(result.out), c.shown);
  }
}

TEST_F(RobustnessTest, ADefinitionFromThisMachineHasNoSizeLimit) {
  server.On("GET", "/openapi.json", Answer::Generated(kOverLimit, "application/json"));
  server.On("POST", Service("/sdkgen/api/validate/raw"), Answer::Json(200, kPass));
  const auto result = Run({"validate", server.Url("/openapi.json")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(AfterSpinner(result.out), "Successfully validated OpenAPI.\nOK\n");
  const auto posts = Received("POST", Service("/sdkgen/api/validate/raw"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body.size(), kOverLimit);
  EXPECT_EQ(posts[0].body.substr(0, 3), "abc");
}

}  // namespace

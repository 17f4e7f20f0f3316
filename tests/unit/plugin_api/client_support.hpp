// Shared set-up of the client tests: the en_US catalogue, the colour decision per test
// parameter and the expected colour forms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kit/http/http.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/capture_stdout.hpp"
#include "support/color_choice.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace testsupport {

// The token every client test sends.
inline constexpr const char* kToken = "Bearer token-123";

inline bool& ColorsOn() {
  static bool on = false;
  return on;
}

// Takes the colour decision and keeps it for the expected forms below.
inline void ChooseColors(bool on) {
  UseColors(on);
  ColorsOn() = on;
}

// The expected forms of Colorize and ColorizeBold under the current decision.
inline std::string Plain(std::string_view text, int code) {
  if (!ColorsOn()) return std::string(text);
  return "\x1b[0;" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
}
inline std::string Bold(std::string_view text, int code) {
  if (!ColorsOn()) return std::string(text);
  return "\x1b[1;" + std::to_string(code) + "m" + std::string(text) + "\x1b[0m";
}

// Every client test runs once with colour off and once with it on.
class ClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin::i18n::UseLocale("en_US").has_value());
    ChooseColors(GetParam());
    ASSERT_TRUE(kit::http::Initialize().has_value());
  }
  void TearDown() override { ChooseColors(false); }
  LoopbackServer server;
};

inline std::string ColorName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ColorOn" : "ColorOff";
}

// A port on which nothing listens: a server that was just stopped.
inline int ClosedPort() {
  LoopbackServer gone;
  return gone.Port();
}

}  // namespace testsupport

// What the tests of the HTTP client share: libcurl loaded before each test, a loopback server to
// talk to, and requests written as their method and URL.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kit/http/http.hpp"
#include "support/loopback_server.hpp"

namespace testsupport {

// A request with nothing but its method and URL set.
inline kit::http::Request At(std::string url, std::string method = "GET") {
  kit::http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

class LoopbackHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kit::http::Initialize().has_value()); }
  LoopbackServer server;
};

}  // namespace testsupport

// The SDK generation client's test fixture: a client of the loopback service that polls each
// millisecond, for the tests of a job's submission, its wait and its download.
#pragma once

#include <chrono>

#include "client_support.hpp"
#include "plugin/api/sdk_gen.hpp"

namespace sdkgen_client_test {

inline constexpr const char* kJob = R"({"job":{"id":"job-1","url":"http://h/sdk.zip","docs":"d"},"message":"m"})";

class SdkGenTest : public testsupport::ClientTest {
 protected:
  // A client whose poll interval is one `interval`.
  plugin::api::sdkGen Client(std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
    plugin::api::sdkGen client(server.Url());
    client.SetTimeout(1);
    client.SetTimeoutUnits(interval);
    return client;
  }
  static std::chrono::steady_clock::duration Gap(const testsupport::RecordedRequest& a,
                                                 const testsupport::RecordedRequest& b) {
    return b.receivedAt - a.receivedAt;
  }
};

}  // namespace sdkgen_client_test

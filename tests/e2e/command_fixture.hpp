// Running the plugin's commands as the host would, against one loopback server that plays the
// SDK generation service and the Cloud Foundry API (the session's Target is <server>/api, which
// the plugin turns into <server>/<label> for each service).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "support/loopback_server.hpp"
#include "support/plugin_under_test.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/spinner_text.hpp"
#include "support/test_files.hpp"

namespace testsupport {

inline const std::string kExe = PluginUnderTest();
inline const std::string kTls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
// A small definition, and the service's verdict that passes one.
inline const std::string kDefinition = R"({"openapi": "3.0.0", "info": {"title": "Petstore", "version": "1"}, "paths": {}})";
inline const std::string kPass = R"({"status": "PASS"})";

// Waits until `ready` holds, for at most `limit`.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// The text after the spinner's last clearing line: what a reader of piped output is left with.
inline std::string AfterSpinner(const std::string& out) {
  const std::size_t at = out.rfind(kSpinnerCleared);
  return at == std::string::npos ? out : out.substr(at + kSpinnerCleared.size());
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    session.target = server.Url("/api");
    home.LogIn(session);
  }

  // A path of the SDK generation service or of the Cloud Foundry proxy on the server.
  static std::string Service(std::string_view path) {
    return "/" + std::string(build_config::kSdkGenServiceLabel) + std::string(path);
  }
  static std::string Proxy(std::string_view path) {
    return "/" + std::string(build_config::kCloudFoundryProxyLabel) + std::string(path);
  }
  // The Authorization value every request must carry.
  std::string Authorization() const { return "B" + AccessTokenFor(session).substr(1); }

  ProcessResult Run(const std::vector<std::string>& args, bool colour = false,
                    std::map<std::string, std::optional<std::string>> env = {}) const {
    env["NIMBRA_COLOR"] = colour ? "true" : "false";
    env.emplace("SSL_CERT_FILE", kTls + "/cert.pem");
    return home.Run(kExe, args, env);
  }

  // The space's apps as the Cloud Foundry API lists them: name, GUID, state, buildpack.
  struct App {
    std::string name;
    std::string guid;
    std::string state;
    std::string buildpack;
  };
  static std::string AppsJson(const std::vector<App>& apps) {
    std::string resources;
    for (const auto& app : apps) {
      if (!resources.empty()) resources += ",";
      resources += R"({"metadata": {"guid": ")" + app.guid + R"("}, "entity": {"name": ")" + app.name +
                   R"(", "state": ")" + app.state + R"(", "buildpack": ")" + app.buildpack + R"("}})";
    }
    return R"({"total_results": )" + std::to_string(apps.size()) + R"(, "total_pages": 1, "resources": [)" +
           resources + "]}";
  }
  // An app environment whose first route is `route` and whose definition path is `specPath`.
  static std::string EnvJson(const std::string& route, const std::string& specPath) {
    return R"({"environment_json": {"OPENAPI_SPEC": ")" + specPath +
           R"("}, "application_env_json": {"VCAP_APPLICATION": {"application_uris": [")" + route + R"("]}}})";
  }

  // The requests received for one method and path.
  std::vector<RecordedRequest> Received(std::string_view method, const std::string& path) const {
    return server.Requests(method, path);
  }

  LoopbackServer server;
  CfSession session;
  TempHome home;
};

}  // namespace testsupport

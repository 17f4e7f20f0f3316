/*
 * Builds the two files a host leaves in a home, and the environment a child program runs with
 * there. CfConfigJson fills a Cloud Foundry file from a CfSession when logged in and leaves every
 * field empty otherwise, and AccessTokenFor gives the token it embeds. The constructor seeds a
 * logged-out home. Environment builds the variables from scratch, and Options and Run lay per-test
 * overrides over them before RunProcess.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <sstream>

#include "support/base64.hpp"

namespace testsupport {

namespace {

std::string base64Url(const std::string& bytes) {
  std::string text = support::Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string jsonText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Only '"' and '\\' are escaped; every other character, control characters included, is copied
    // as it is.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string AccessTokenFor(const CfSession& session) {
  const std::string header = R"({"alg":"RS256","typ":"JWT"})";
  const std::string payload = "{\"user_id\":" + jsonText(session.userGuid) + ",\"user_name\":" +
                              jsonText(session.userName) + ",\"email\":" + jsonText(session.email) + "}";
  // The third segment is a fixed string and is not derived from the header or the payload.
  return "bearer " + base64Url(header) + "." + base64Url(payload) + ".c2lnbmF0dXJl";
}

std::string CfConfigJson(const CfSession& session, bool loggedIn) {
  std::ostringstream json;
  // When logged out, every session field is written as "", so both kinds of file have the same
  // keys and differ only in their values.
  json << "{\n"
       << "  \"ConfigVersion\": 3,\n"
       << "  \"Target\": " << jsonText(loggedIn ? session.target : "") << ",\n"
       << "  \"APIVersion\": \"2.100.0\",\n"
       << "  \"AuthorizationEndpoint\": \"\",\n"
       << "  \"UaaEndpoint\": " << jsonText(loggedIn ? session.uaaEndpoint : "") << ",\n"
       << "  \"AccessToken\": " << jsonText(loggedIn ? AccessTokenFor(session) : "") << ",\n"
       << "  \"RefreshToken\": " << jsonText(loggedIn ? session.refreshToken : "") << ",\n"
       << "  \"OrganizationFields\": {\"GUID\": " << jsonText(loggedIn ? session.orgGuid : "")
       << ", \"Name\": " << jsonText(loggedIn ? session.orgName : "") << "},\n"
       << "  \"SpaceFields\": {\"GUID\": " << jsonText(loggedIn ? session.spaceGuid : "")
       << ", \"Name\": " << jsonText(loggedIn ? session.spaceName : "") << ", \"AllowSSH\": false},\n"
       << "  \"SSLDisabled\": false\n"
       << "}";
  return json.str();
}

TempHome::TempHome() {
  SetNimbraConfig("{}");
  SetCfConfig(CfConfigJson(CfSession{}, false));
}

std::map<std::string, std::string> TempHome::Environment() const {
  // The map starts empty instead of copying the test's environment, so the only things that reach
  // the child from the caller are the four names copied below, and only when they are set.
  std::map<std::string, std::string> env{
      {"HOME", Path()},
      {"NIMBRA_HOME", Path()},
      {"NIMBRA_COLOR", "false"},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

ProcessOptions TempHome::Options(const std::vector<std::string>& args,
                                 const std::map<std::string, std::optional<std::string>>& overrides) const {
  ProcessOptions options;
  options.args = args;
  options.env = Environment();
  // Overrides are applied last: {"NIMBRA_COLOR", std::nullopt} removes that variable, and {"LANG",
  // "de_DE"} adds one.
  for (const auto& [name, value] : overrides) {
    if (value) {
      options.env[name] = *value;
    } else {
      options.env.erase(name);
    }
  }
  options.workingDirectory = Path();
  return options;
}

ProcessResult TempHome::Run(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& overrides,
                            bool stdoutTerminal) const {
  ProcessOptions options = Options(args, overrides);
  options.stdoutTerminal = stdoutTerminal;
  return RunProcess(program, options);
}

}  // namespace testsupport

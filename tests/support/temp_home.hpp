// A home as the host leaves it, for running the executable as the host does: the settings file
// and the Cloud Foundry file of a logged-in (or logged-out) user.
//
//   testsupport::TempHome home;
//   home.LogIn();
//   const auto result = home.Run(testsupport::PluginUnderTest(), {"list"});
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

// The identity and place of a logged-in user in the Cloud Foundry file.
struct CfSession {
  std::string target = "https://api.example.test";
  std::string userGuid = "user-guid-1";
  std::string userName = "jane@example.test";
  std::string email = "jane@example.test";
  std::string orgGuid = "org-guid-1";
  std::string orgName = "my-org";
  std::string spaceGuid = "space-guid-1";
  std::string spaceName = "dev";
  std::string refreshToken = "refresh-token";
  std::string uaaEndpoint = "https://uaa.example.test";
};

// "bearer <JWT>" whose payload carries the session's user_id, user_name and email.
std::string AccessTokenFor(const CfSession& session);
// A version-3 Cloud Foundry file: logged in for the session, or with no access token.
std::string CfConfigJson(const CfSession& session, bool loggedIn = true);

// A home directory as the host leaves it: <home>/.nimbra/config.json and <home>/.cf/config.json.
// Fresh homes hold an empty settings file ("{}") and a logged-out Cloud Foundry file.
class TempHome : public TempDir {
 public:
  TempHome();
  std::string NimbraConfigPath() const { return Path() + "/.nimbra/config.json"; }
  std::string CfConfigPath() const { return Path() + "/.cf/config.json"; }
  void SetNimbraConfig(const std::string& json) const { WriteFile(".nimbra/config.json", json); }
  void SetCfConfig(const std::string& json) const { WriteFile(".cf/config.json", json); }
  void LogIn(const CfSession& session = {}) const { SetCfConfig(CfConfigJson(session, true)); }

  // HOME and NIMBRA_HOME at the home, NIMBRA_COLOR=false, a plain PATH, and the sanitizer
  // settings of the test's own environment. No locale variables, so the locale is en_US
  // unless the settings file names one.
  std::map<std::string, std::string> Environment() const;
  // Options for running a program in this home (working directory: the home) with the
  // environment above, changed by `overrides` (std::nullopt removes a variable).
  ProcessOptions Options(const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& overrides = {}) const;
  // Runs the program so.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& overrides = {},
                    bool stdoutTerminal = false) const;
};

}  // namespace testsupport

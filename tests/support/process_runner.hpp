// Runs a built executable as the host would: a controlled environment, a temporary home with
// the host's two files, standard output and error captured, the exit status reported.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace sdkgen_test {

struct ProcessResult {
  int status = -1;        // exit status; -1 when the process did not exit on its own
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed because it outlived the time limit
  std::string out;        // standard output
  std::string err;        // standard error
};

struct ProcessOptions {
  std::vector<std::string> args;           // after the program's own path
  std::map<std::string, std::string> env;  // the whole environment (nothing is inherited)
  std::string workingDirectory;            // "" keeps the test's own
  std::string input;                       // fed to standard input, which is then closed
  // Standard output is a pseudo-terminal instead of a pipe. Its output processing is off, so
  // the bytes arrive exactly as written.
  bool stdoutTerminal = false;
  std::chrono::milliseconds timeout{60000};
};

// Starts the program and waits for it (killed after the time limit). A failure to start it is
// reported as status 127 with the reason on `err`.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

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
class TempHome : public testsupport::TempDir {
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
  // Runs the program in this home (working directory: the home) with the environment above,
  // changed by `overrides` (std::nullopt removes a variable).
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& overrides = {},
                    bool stdoutTerminal = false) const;
};

}  // namespace sdkgen_test

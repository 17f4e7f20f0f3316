// The demo's flow, end to end: the stand-in services, the minimal host and the plugin as a user
// runs them (login, plugin install, validate, generate with --unzip, list --url), in a scratch home.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "support/plugin_under_test.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

// POSIX process environment, read by `baseEnvironment` to copy the test's own variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::ReadAll;

// A child process with its output in a file; killed if still running when dropped.
class Child {
 public:
  // `argv` starts with the program; `env` holds NAME=value entries.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
        const fs::path& output)
      : process_(argv.at(0), options(argv, env, cwd), output) {}

  bool Running() { return process_.Running(); }

  // The exit status, or -1 when the child had to be killed after `limit`.
  int Wait(std::chrono::milliseconds limit) {
    const auto status = process_.Wait(limit);
    // Exit by a signal also gives -1, because WIFEXITED is false then.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  void Signal(int signal) const { process_.Signal(signal); }

 private:
  static testsupport::ProcessOptions options(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             const fs::path& cwd) {
    testsupport::ProcessOptions options;
    options.args.assign(argv.begin() + 1, argv.end());
    options.workingDirectory = cwd;
    for (const auto& entry : env) {
      // The entry is split at its first '=', so "A=b=c" sets A to "b=c"; an entry with no '='
      // becomes a name with an empty value.
      const auto equals = entry.find('=');
      options.env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    return options;
  }

  testsupport::BackgroundProcess process_;
};

struct Result {
  int status;
  std::string output;
};

class DemoFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_ / "home";
    work_ = scratch_ / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    fs::create_directories(scratch_ / "service");
    // The samples go into the working directory, so the commands can name them by relative paths.
    for (const char* sample : {"petstore.yaml", "broken.yaml"}) {
      fs::copy_file(fs::path(SDKGEN_EXAMPLES_DIR) / sample, work_ / sample);
    }
    const fs::path info = scratch_ / "service/info";
    service_ = std::make_unique<Child>(
        std::vector<std::string>{SDKGEN_DEVSERVICE_EXE, "--scratch", scratch_ / "service",
                                 "--info-file", info.string(), "--polls-per-state", "1"},
        baseEnvironment(), work_, scratch_ / "service.log");
    // The loop waits at most 200 polls of 50 ms, about ten seconds, and stops early with the
    // service log if the service has exited.
    for (int i = 0; i < 200 && !fs::exists(info); ++i) {
      ASSERT_TRUE(service_->Running()) << ReadAll(scratch_ / "service.log").value_or("");
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(info)) << "the service did not come up";
    std::istringstream lines(ReadAll(info).value_or(""));
    // The info file holds NAME=value lines; lines without '=' are skipped, and a repeated name
    // keeps its last value. The tests read `api`, `apps` and `ca_file` from it.
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) info_[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }

  void TearDown() override {
    // Nothing to stop if SetUp failed before the service was started.
    if (!service_) return;
    service_->Signal(SIGTERM);
    // The service must exit with status 0 within 30 s of SIGTERM; a timeout gives -1 and fails.
    EXPECT_EQ(service_->Wait(30s), 0) << "the service did not stop cleanly";
  }

  // The test's own environment, less what would leak the user's session into the run.
  static std::vector<std::string> baseEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      // Home and session variables, the host's own settings and every locale variable are dropped,
      // then LANG=C.UTF-8 is set, so each child runs under the same UTF-8 locale whatever the
      // caller's is.
      if (name == "HOME" || name == "NIMBRA_HOME" || name == "CF_HOME" || name == "SSL_CERT_FILE" ||
          name.starts_with("NIMBRA_") || name.starts_with("LC_") || name == "LANG" || name == "LANGUAGE") {
        continue;
      }
      env.push_back(text);
    }
    env.push_back("LANG=C.UTF-8");
    return env;
  }

  Result nimbra(std::vector<std::string> arguments) {
    std::vector<std::string> env = baseEnvironment();
    // All three home variables point at the scratch home, so login writes its configuration to
    // home_/.cf and the plugin installs there.
    for (const char* name : {"HOME=", "NIMBRA_HOME=", "CF_HOME="}) env.push_back(name + home_.string());
    // Trusts the service's own CA named in the info file, so HTTPS calls to it succeed.
    env.push_back("SSL_CERT_FILE=" + info_["ca_file"]);
    env.push_back("NIMBRA_COLOR=false");
    arguments.insert(arguments.begin(), SDKGEN_NIMBRA_EXE);
    // Each run gets its own numbered file (run1.out, run2.out, …), so outputs never overwrite one
    // another.
    const fs::path output = scratch_ / ("run" + std::to_string(++runs_) + ".out");
    Child child(arguments, env, work_, output);
    // A run still going after 180 s is killed and gives status -1.
    const int status = child.Wait(180s);
    return {status, ReadAll(output).value_or("")};
  }

  testsupport::TempDir scratch_;
  fs::path home_;
  fs::path work_;
  std::unique_ptr<Child> service_;
  std::map<std::string, std::string> info_;
  int runs_ = 0;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lineWith(const std::string& text, const std::string& part) {
  // Returns the first line that contains `part`, or an empty string when no line does.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (has(line, part)) return line;
  }
  return {};
}

TEST_F(DemoFlow, LoginInstallValidateGenerateAndList) {
  Result login = nimbra({"login", "-a", info_["api"], "-u", "dev@example.com", "-p", "devpass", "-o", "demo-org",
                         "-s", "dev"});
  ASSERT_EQ(login.status, 0) << login.output;
  struct stat cfFile {};
  ASSERT_EQ(::stat((home_ / ".cf" / "config.json").c_str(), &cfFile), 0);
  // The mask drops the file-type bits, so only owner read and write may remain.
  EXPECT_EQ(cfFile.st_mode & 0777, 0600u);

  Result install = nimbra({"plugin", "install", testsupport::PluginUnderTest()});
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(has(install.output, "Plugin Orvane-sdk-gen 0.1.21 successfully installed.")) << install.output;

  Result valid = nimbra({"sdk", "validate", "./petstore.yaml"});
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_TRUE(has(valid.output, "Successfully validated OpenAPI.")) << valid.output;

  Result invalid = nimbra({"sdk", "validate", "./broken.yaml"});
  // An invalid definition still exits 0; the verdict and the failing JSON pointer appear in the
  // output.
  EXPECT_EQ(invalid.status, 0) << invalid.output;
  EXPECT_TRUE(has(invalid.output, "The OpenAPI specification is not valid.")) << invalid.output;
  EXPECT_TRUE(has(invalid.output, "#/info/version")) << invalid.output;

  // An app's definition, found through the Cloud Foundry API and fetched over HTTPS.
  Result app = nimbra({"sdk", "validate", "petstore-api"});
  EXPECT_EQ(app.status, 0) << app.output;
  EXPECT_TRUE(has(app.output, "Successfully validated OpenAPI.")) << app.output;

  fs::create_directories(work_ / "out");
  Result generate = nimbra({"sdk", "generate", "./petstore.yaml", "--android", "--unzip", "--output", "out"});
  ASSERT_EQ(generate.status, 0) << generate.output;
  // With `--unzip` the archive is unpacked and not left in the output directory.
  EXPECT_FALSE(fs::exists(work_ / "out" / "petstore.zip"));
  std::set<std::string> schemas;
  // Each schema name under components.schemas maps to one Kotlin file, e.g. a schema Pet gives
  // Pet.kt.
  for (const auto& schema : YAML::LoadFile((work_ / "petstore.yaml").string())["components"]["schemas"]) {
    schemas.insert(schema.first.as<std::string>() + ".kt");
  }
  std::set<std::string> models;
  for (const auto& entry : fs::directory_iterator(work_ / "out" / "petstore/src/main/kotlin/petstore/models")) {
    models.insert(entry.path().filename().string());
  }
  // The models directory must hold exactly these files, no more and no fewer.
  EXPECT_EQ(models, schemas);
  EXPECT_TRUE(has(ReadAll(work_ / "out" / "petstore" / "README.md").value_or(""), "| GET | `/pets` | `listPets` |"));

  Result list = nimbra({"sdk", "list", "--url"});
  EXPECT_EQ(list.status, 0) << list.output;
  const std::string petstore = lineWith(list.output, "petstore-api");
  EXPECT_TRUE(has(petstore, "\u2713")) << list.output;
  EXPECT_TRUE(has(petstore, "https://" + info_["apps"].substr(8) + "/petstore-api/openapi.yaml")) << list.output;
  // The spaces around X keep it from matching an X inside another word on the line.
  EXPECT_TRUE(has(lineWith(list.output, "orders-service"), " X ")) << list.output;
  EXPECT_TRUE(has(lineWith(list.output, "inventory-worker"), "STOPPED")) << list.output;
}

// A definition split across files: the service reads only what it is sent, and generates every
// model from the one document the plugin sends.
TEST_F(DemoFlow, ASplitDefinitionIsSentAsOneAndGeneratesEveryModel) {
  // The whole directory is copied, so every part the definition refers to sits beside api.yaml.
  fs::copy(fs::path(SDKGEN_EXAMPLES_DIR) / "split", work_ / "split", fs::copy_options::recursive);
  ASSERT_EQ(nimbra({"login", "-a", info_["api"], "-u", "dev@example.com", "-p", "devpass", "-o", "demo-org", "-s",
                    "dev"})
                .status,
            0);
  ASSERT_EQ(nimbra({"plugin", "install", testsupport::PluginUnderTest()}).status, 0);

  Result valid = nimbra({"sdk", "validate", "./split/api.yaml"});
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_TRUE(has(valid.output, "Successfully validated OpenAPI.")) << valid.output;

  fs::create_directories(work_ / "out");
  // The output lands under out/split, the same word as the extra argument after the path.
  Result generate = nimbra({"sdk", "generate", "./split/api.yaml", "split", "--android", "--unzip", "--output", "out"});
  ASSERT_EQ(generate.status, 0) << generate.output;
  std::set<std::string> models;
  for (const auto& entry : fs::directory_iterator(work_ / "out" / "split/src/main/kotlin/split/models")) {
    models.insert(entry.path().filename().string());
  }
  // The five models must all be generated, wherever in the split files each one is defined.
  EXPECT_EQ(models, (std::set<std::string>{"Error.kt", "NewPet.kt", "Owner.kt", "Pet.kt", "PetStatus.kt"}));
}

}  // namespace

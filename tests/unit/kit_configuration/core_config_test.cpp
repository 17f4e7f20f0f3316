// The store over real files in a temporary home: defaults, corrupt files, saving.
#include "kit/configuration/core_config.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::configuration {
namespace {

using testsupport::Mode;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::TestData;
using testsupport::WriteAll;

// lstat describes a symbolic link itself. A failure is a non-fatal expectation and leaves every
// field zero.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Should a read of the FIFO wait for a writer, opens and closes its writing end after a few
// seconds, so that the wait ends and the test fails instead of hanging.
class FifoRescue {
 public:
  // The thread waits up to five seconds for done_. If the destructor has not set it by then,
  // opening the write end lets a reader blocked opening the FIFO continue, and that reader sees
  // end of file once the end is closed. O_NONBLOCK keeps the rescue itself from blocking: with no
  // reader present, the open just fails.
  explicit FifoRescue(std::string path)
      : thread_([this, path = std::move(path)] {
          std::unique_lock lock(mutex_);
          // The predicate form returns true as soon as done_ is set and ignores spurious wakeups.
          if (stop_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
          const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoRescue() {
    {
      // done_ is set under the lock, so the thread cannot test it and start waiting between this
      // write and the notify.
      const std::lock_guard guard(mutex_);
      done_ = true;
    }
    stop_.notify_all();
    // The thread is joined before the members are destroyed, because it uses mutex_, stop_ and
    // done_.
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool done_ = false;
  // This is declared last because members are constructed in declaration order, so the mutex, the
  // condition and the flag exist before the thread runs.
  std::thread thread_;
};

// Owners that no account on the machine uses.
constexpr uid_t kOtherUid = 12345;
// Applied with chown only when the test runs as root.
constexpr gid_t kOtherGid = 23456;

// Each test gets a fresh home. The two paths are declared after home, so they are built from it
// once it exists.
class StoreOnDisk : public ::testing::Test {
 protected:
  std::shared_ptr<ReadWriter> open() {
    // Every call builds a new store over the same two files, so a test can reopen them to see what
    // an earlier store saved. All stores report into the same errors list.
    return NewCoreConfigFromPath(cfPath, settingsPath, [this](const support::Error& e) { errors.push_back(e.message); });
  }

  TempDir home;
  std::string settingsPath = home / ".nimbra/config.json";
  std::string cfPath = home / ".cf/config.json";
  std::vector<std::string> errors;
};

TEST_F(StoreOnDisk, MissingSettingsFileIsCreatedWithEveryKeyAndTheHostRepository) {
  auto store = open();
  EXPECT_FALSE(std::filesystem::exists(settingsPath)) << "nothing is touched before the first operation";

  EXPECT_EQ(store->Locale(), "");
  // errors.front() is evaluated only when the expectation fails, that is, only when errors holds
  // something.
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The first getter loads the file, finds none, and writes one that matches the checked-in
  // default.
  EXPECT_EQ(ReadAll(settingsPath), TestData("kit/settings_default.json"));
  EXPECT_EQ(Mode(settingsPath), 0600u);
  EXPECT_EQ(Mode(home / ".nimbra"), 0700u);
  ASSERT_EQ(store->PluginRepos().size(), 1u);
  EXPECT_EQ(store->PluginRepos()[0].Name, "Nimbra");
}

TEST_F(StoreOnDisk, SettingsFileContents) {
  struct Case {
    const char* what;
    std::string content;
    std::string locale;
    std::string trace;
    std::string error;  // "" for none; otherwise a text the handler's message holds
  };
  // Each row is written over the same settings path and read by a new store. The last row shows
  // that a bad field costs only that field.
  const Case cases[] = {
      {"zero bytes are not JSON", "", "", "", "unexpected end of JSON input"},
      {"truncated object", "{\"Locale\": \"de_DE\"", "", "", "unexpected end of JSON input"},
      {"keys in another letter case", R"({"locale": "fr_FR", "TRACE": "true"})", "fr_FR", "true", ""},
      {"unknown keys ignored", R"({"Locale": "ja_JP", "Extra": [1, 2]})", "ja_JP", "", ""},
      {"a wrong type is reported, the other fields still read", R"({"Locale": 5, "Trace": "on"})", "", "on",
       "Locale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // errors is cleared for each row, since all the stores share it.
    errors.clear();
    WriteAll(settingsPath, c.content);
    auto store = open();
    EXPECT_EQ(store->Locale(), c.locale);
    EXPECT_EQ(store->Trace(), c.trace);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u) << "reported once, on the first load only";
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
      EXPECT_EQ(ReadAll(settingsPath), c.content) << "a file the store cannot read is left alone";
    }
  }
}

// The first getter that needs the Cloud Foundry file writes it, matching the checked-in default.
TEST_F(StoreOnDisk, MissingCloudFoundryFileIsWrittenWithDefaults) {
  auto store = open();
  EXPECT_FALSE(store->IsLoggedIn());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadAll(cfPath), TestData("kit/cf_config_default.json"));
  EXPECT_EQ(Mode(cfPath), 0600u);
  EXPECT_EQ(Mode(home / ".cf"), 0700u);
}

TEST_F(StoreOnDisk, CloudFoundryFileContents) {
  struct Case {
    const char* what;
    std::string content;
    bool rewritten;
    std::string endpoint;
    bool loggedIn;
  };
  // A file with another ConfigVersion, or none, is read as empty but left on disk. Only content
  // that is not JSON is replaced.
  const Case cases[] = {
      {"another version counts as empty and stays",
       R"({"ConfigVersion": 2, "Target": "https://api.x", "AccessToken": "bearer a.b.c"})", false, "", false},
      {"no version at all counts as empty", R"({"Target": "https://api.x"})", false, "", false},
      {"not JSON is rewritten", "garbage", true, "", false},
      {"version 3 is read", R"({"ConfigVersion": 3, "Target": "https://api.x", "AccessToken": "bearer a.b.c"})",
       false, "https://api.x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(cfPath, c.content);
    auto store = open();
    EXPECT_EQ(store->APIEndpoint(), c.endpoint);
    EXPECT_EQ(store->IsLoggedIn(), c.loggedIn);
    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto now = ReadAll(cfPath);
    if (!c.rewritten) {
      EXPECT_EQ(now, c.content);
      continue;
    }
    const auto json = nlohmann::json::parse(*now);
    EXPECT_EQ(json["ConfigVersion"], 3);
    EXPECT_EQ(json["UAAOAuthClient"], "cf");
    EXPECT_TRUE(json["PluginRepos"].is_null()) << "the file existed, so no community repository is added";
  }
}

TEST_F(StoreOnDisk, OrganizationQuotaUsesTheFileOwnKeys) {
  // The organization's own keys are lower-case and the quota's are snake_case, and each maps to a
  // model field. On saving, total_reserved_route_ports is not written back, as the check below
  // shows.
  WriteAll(cfPath, R"({"ConfigVersion": 3,
    "OrganizationFields": {"guid": "o-1", "name": "org", "QuotaDefinition": {
      "GUID": "q-1", "name": "big", "memory_limit": 10240, "instance_memory_limit": -1, "total_routes": 7,
      "total_services": 8, "non_basic_services_allowed": true, "app_instance_limit": 9,
      "total_reserved_route_ports": 4}},
    "SpaceFields": {"GUID": "s-1", "Name": "dev", "AllowSSH": true}})");
  auto store = open();
  const models::OrganizationFields org = store->OrganizationFields();
  EXPECT_EQ(org.GUID, "o-1");
  EXPECT_EQ(org.Name, "org");
  EXPECT_EQ(org.QuotaDefinition.GUID, "q-1");
  EXPECT_EQ(org.QuotaDefinition.MemoryLimitInMB, 10240);
  EXPECT_EQ(org.QuotaDefinition.InstanceMemoryLimitInMB, -1);
  EXPECT_EQ(org.QuotaDefinition.RoutesLimit, 7);
  EXPECT_EQ(org.QuotaDefinition.ServicesLimit, 8);
  EXPECT_TRUE(org.QuotaDefinition.NonBasicServicesAllowed);
  EXPECT_EQ(org.QuotaDefinition.AppInstanceLimit, 9);
  EXPECT_TRUE(store->HasOrganization());
  EXPECT_TRUE(store->HasSpace());
  EXPECT_TRUE(store->SpaceFields().AllowSSH);

  models::OrganizationFields changed = org;
  changed.QuotaDefinition.GUID = "";
  // The setter writes at once: the file is parsed straight from disk below, with no other call in
  // between.
  store->SetOrganizationFields(changed);
  const auto quota = nlohmann::json::parse(*ReadAll(cfPath))["OrganizationFields"]["QuotaDefinition"];
  EXPECT_FALSE(quota.contains("guid")) << "an empty guid is left out";
  EXPECT_FALSE(quota.contains("total_reserved_route_ports"));
  EXPECT_EQ(quota["memory_limit"], 10240);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(StoreOnDisk, SettersWriteThroughAndKeepTheFileMode) {
  auto store = open();
  store->SetLocale("pt_BR");
  store->SetAccessToken("bearer x.y.z");
  // The modes change between the first saves and the later ones, so the reopen checks that a save
  // keeps whatever mode it finds instead of setting 0600.
  ASSERT_EQ(::chmod(settingsPath.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(cfPath.c_str(), 0640), 0);
  store->SetTrace("true");
  store->SetRefreshToken("refresh");

  auto again = open();
  EXPECT_EQ(again->Locale(), "pt_BR");
  EXPECT_EQ(again->Trace(), "true");
  EXPECT_EQ(again->AccessToken(), "bearer x.y.z");
  EXPECT_EQ(again->RefreshToken(), "refresh");
  EXPECT_EQ(Mode(settingsPath), 0640u);
  EXPECT_EQ(Mode(cfPath), 0640u);
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (const auto& entry : std::filesystem::directory_iterator(home / ".nimbra")) {
    EXPECT_EQ(entry.path().filename(), "config.json") << "no temporary file is left behind";
  }
}

TEST_F(StoreOnDisk, ASymlinkedSettingsFileIsWrittenThroughAndTheLinkSurvives) {
  const std::string real = home / "dotfiles/nimbra.json";
  WriteAll(real, R"({"Locale": "en_US"})");
  std::filesystem::create_directories(home / ".nimbra");
  // The settings path is a link to a file elsewhere. Saving must change the target's content and
  // keep the link in place.
  std::filesystem::create_symlink(real, settingsPath);

  open()->SetLocale("de_DE");
  EXPECT_TRUE(std::filesystem::is_symlink(settingsPath));
  EXPECT_EQ(nlohmann::json::parse(*ReadAll(real))["Locale"], "de_DE");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(StoreOnDisk, ASaveThatCannotFinishLeavesTheOldFile) {
  auto store = open();
  store->SetLocale("en_US");
  const auto before = ReadAll(settingsPath);

  // A file-size limit makes every write past it fail, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the limit a write fails with EFBIG, but the process first receives SIGXFSZ, whose default
  // action ends it, so the signal is ignored for the duration.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 64 bytes is far below what a save of the 4096-character locale needs, so that save must fail.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  store->SetLocale(std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler are both restored before any assertion, so a failing ASSERT cannot
  // leave the process with the small limit or the ignored signal.
  std::signal(SIGXFSZ, oldHandler);

  // There is one report for the failed save, and the file must still hold the en_US content.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReadAll(settingsPath), before);
  for (const auto& entry : std::filesystem::directory_iterator(home / ".nimbra")) {
    EXPECT_EQ(entry.path().filename(), "config.json") << "no temporary file is left behind";
  }
}

TEST_F(StoreOnDisk, IntegersOfBothFilesAre64BitAndRoundTripExactly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::string settings = R"({"Locale": "de_DE", "HTTPTimeout": 9007199254740993})";
  // The quota values sit at and beyond the 32-bit range and at both ends of int64, so any
  // narrowing or any trip through a double would change them.
  const std::string cf = R"({"ConfigVersion": 3, "AccessToken": "bearer a.b.c", "Unknown": "the user's own",
    "OrganizationFields": {"GUID": "o", "Name": "org", "QuotaDefinition": {"name": "huge",
      "memory_limit": -9223372036854775808, "instance_memory_limit": 4294967296, "total_routes": 3000000000,
      "total_services": -4294967296, "app_instance_limit": 9223372036854775807}}})";
  WriteAll(settingsPath, settings);
  WriteAll(cfPath, cf);

  auto store = open();
  EXPECT_EQ(store->HTTPTimeout(), 9007199254740993);  // one more than a double holds exactly
  const auto quota = store->OrganizationFields().QuotaDefinition;
  EXPECT_EQ(quota.MemoryLimitInMB, kMin);
  EXPECT_EQ(quota.InstanceMemoryLimitInMB, 4294967296);
  EXPECT_EQ(quota.RoutesLimit, 3000000000);
  EXPECT_EQ(quota.ServicesLimit, -4294967296);
  EXPECT_EQ(quota.AppInstanceLimit, kMax);
  EXPECT_TRUE(store->IsLoggedIn());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadAll(settingsPath), settings);
  EXPECT_EQ(ReadAll(cfPath), cf) << "a file that reads is not rewritten";

  // Saving both files makes the store serialize every value it has just read.
  store->SetHTTPTimeout(kMin);
  store->SetOrganizationFields(store->OrganizationFields());
  EXPECT_EQ(nlohmann::json::parse(*ReadAll(settingsPath))["HTTPTimeout"].get<std::int64_t>(), kMin);
  const auto written = nlohmann::json::parse(*ReadAll(cfPath))["OrganizationFields"]["QuotaDefinition"];
  EXPECT_EQ(written["memory_limit"].get<std::int64_t>(), kMin);
  EXPECT_EQ(written["total_routes"].get<std::int64_t>(), 3000000000);
  EXPECT_EQ(written["total_services"].get<std::int64_t>(), -4294967296);
  EXPECT_EQ(written["app_instance_limit"].get<std::int64_t>(), kMax);
  EXPECT_EQ(open()->HTTPTimeout(), kMin);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(StoreOnDisk, AnUnparsableCloudFoundryFileIsKeptAsideBeforeItIsRewritten) {
  // When running as root, the file is first given to another owner, to check that both the copy
  // kept aside and the rewrite keep that owner.
  const bool root = ::geteuid() == 0;
  const std::string corrupt = cfPath + ".corrupt";
  const std::string cases[] = {
      R"({"ConfigVersion": 3, "AccessToken": "bearer a.b.c", "Target": "https://api.x")",  // cut short
      R"({"ConfigVersion": 3, "AccessToken": "bearer a.b.c", "Target": 5})",              // a wrong type
  };
  // A copy already sits at the .corrupt name, and chmod makes it readable by all whatever the
  // umask. The newest copy must take that name with mode 0600.
  WriteAll(corrupt, "an older copy");
  ASSERT_EQ(::chmod(corrupt.c_str(), 0644), 0);
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    WriteAll(cfPath, content);
    if (root) {
      ASSERT_EQ(::chown(cfPath.c_str(), kOtherUid, kOtherGid), 0);
    }
    auto store = open();
    EXPECT_EQ(store->APIEndpoint(), "");
    // Keeping a copy aside and rewriting the file is not reported to the handler as an error.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(ReadAll(corrupt), content);
    EXPECT_EQ(Mode(corrupt), 0600u);
    EXPECT_EQ(nlohmann::json::parse(*ReadAll(cfPath))["ConfigVersion"], 3) << "the rewrite still happens";
    if (root) {
      for (const std::string& path : {cfPath, corrupt}) {
        EXPECT_EQ(statOf(path).st_uid, kOtherUid) << path << " stays the user's";
        EXPECT_EQ(statOf(path).st_gid, kOtherGid) << path;
      }
    }
  }
}

// The host rewriting a file in place while the plugin reads it: from a thread of its own, each
// step waits its pause and then writes its bytes at the file's start, over what is there.
class HostRewrite {
 public:
  struct Step {
    std::chrono::milliseconds pause;
    std::string bytes;
  };
  // The thread starts in the constructor. pwrite at offset 0 on a file opened without O_TRUNC
  // overwrites the start and keeps any longer tail. If the file cannot be opened, the remaining
  // steps are dropped.
  HostRewrite(std::string path, std::vector<Step> steps)
      : thread_([path = std::move(path), steps = std::move(steps)] {
          for (const Step& step : steps) {
            std::this_thread::sleep_for(step.pause);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, step.bytes.data(), step.bytes.size(), 0);
            ::close(fd);
          }
        }) {}
  ~HostRewrite() { Join(); }
  // A second call does nothing, because joinable is false after the first join; the destructor
  // relies on this.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

TEST_F(StoreOnDisk, AFileTheHostIsRewritingIsReadAgainNotTakenForCorrupt) {
  const std::string whole =
      R"({"ConfigVersion": 3, "Target": "https://api.example.com", "AccessToken": "bearer a.b.c", )"
      R"("RefreshToken": "refresh"})";
  // The file starts as half the text, JSON cut short, which on its own would count as corrupt.
  WriteAll(cfPath, whole.substr(0, whole.size() / 2));
  // The second half comes after a pause longer than one wait between reads.
  HostRewrite host(cfPath, {{std::chrono::milliseconds(150), whole}});
  // The first getter has to read the file again after the host's write, instead of setting the
  // half file aside.
  auto store = open();
  EXPECT_TRUE(store->IsLoggedIn());
  EXPECT_EQ(store->APIEndpoint(), "https://api.example.com");
  EXPECT_EQ(store->RefreshToken(), "refresh");
  EXPECT_TRUE(errors.empty()) << errors.front();
  host.Join();
  EXPECT_EQ(ReadAll(cfPath), whole) << "not rewritten";
  EXPECT_FALSE(std::filesystem::exists(cfPath + ".corrupt"));
}

TEST_F(StoreOnDisk, AFileThatKeepsChangingUnparsableIsReportedAndLeftAlone) {
  std::string text = R"({"ConfigVersion": 3, "AccessToken": "bearer )";
  WriteAll(cfPath, text);
  std::vector<HostRewrite::Step> steps;
  // `text += "x"` yields the grown string, so step i writes the prefix plus i + 1 x's. That makes
  // 15 writes, 40 ms apart, each longer than the last and none closing the string. After the loop,
  // text holds the last content, which the file must still hold.
  for (int i = 0; i < 15; ++i) steps.push_back({std::chrono::milliseconds(40), text += "x"});
  HostRewrite host(cfPath, steps);
  // The content keeps changing for about 600 ms, so the load must give up instead of waiting for
  // it to settle.
  auto store = open();
  EXPECT_FALSE(store->IsLoggedIn());
  EXPECT_EQ(errors.size(), 1u) << "the parse error, for the command to report";
  host.Join();
  EXPECT_EQ(ReadAll(cfPath), text) << "never rewritten with defaults";
  EXPECT_FALSE(std::filesystem::exists(cfPath + ".corrupt"));
}

TEST_F(StoreOnDisk, EachCorruptionKeepsItsOwnCopyAndTheLastThreeStay) {
  const std::string corrupt = cfPath + ".corrupt";
  const std::vector<std::string> contents{R"({"AccessToken": "first)", R"({"AccessToken": "second)",
                                          R"({"AccessToken": "third)", R"({"AccessToken": "fourth)"};
  // Each of the four loads keeps its file aside: older copies shift one name down and the oldest
  // falls off. After the fourth, .corrupt holds fourth, .1 third and .2 second, and first is gone.
  for (const std::string& content : contents) {
    WriteAll(cfPath, content);
    EXPECT_FALSE(open()->IsLoggedIn());
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadAll(corrupt), contents[3]);
  EXPECT_EQ(ReadAll(corrupt + ".1"), contents[2]);
  EXPECT_EQ(ReadAll(corrupt + ".2"), contents[1]);
  EXPECT_FALSE(std::filesystem::exists(corrupt + ".3"));
  for (const std::string& path : {corrupt, corrupt + ".1", corrupt + ".2"}) EXPECT_EQ(Mode(path), 0600u) << path;
}

TEST_F(StoreOnDisk, APathThatIsNotARegularFileIsReportedAndLeftAlone) {
  struct Case {
    const char* what;
    bool settings;  // else the Cloud Foundry file
    bool fifo;      // else a character device like /dev/null
  };
  const Case cases[] = {
      {"settings FIFO", true, true},
      {"settings device", true, false},
      {"Cloud Foundry FIFO", false, true},
      {"Cloud Foundry device", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fifo && ::geteuid() != 0) continue;  // only root makes device nodes
    errors.clear();
    // Both folders are emptied and both files rewritten valid, so the only fault in each row is
    // the special file at one path.
    std::filesystem::remove_all(home / ".nimbra");
    std::filesystem::remove_all(home / ".cf");
    WriteAll(settingsPath, "{}");
    WriteAll(cfPath, R"({"ConfigVersion": 3})");
    const std::string path = c.settings ? settingsPath : cfPath;
    std::filesystem::remove(path);
    const int made = c.fifo ? ::mkfifo(path.c_str(), 0600) : ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
    ASSERT_EQ(made, 0) << path;

    // It stays alive until the end of the row, so a blocking open of the FIFO cannot hang the
    // test.
    FifoRescue rescue(path);
    auto store = open();
    if (c.settings) {
      EXPECT_EQ(store->Locale(), "");
    } else {
      EXPECT_EQ(store->APIEndpoint(), "");
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "open " + path + ": not a regular file");
    const mode_t type = statOf(path).st_mode & S_IFMT;
    EXPECT_EQ(type, c.fifo ? S_IFIFO : S_IFCHR) << "not replaced by a file";
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
  }
}

TEST_F(StoreOnDisk, AnUnwritableCloudFoundryFileIsReported) {
  // A regular file named blocker stands where the .cf folder's parent should be, so the Cloud
  // Foundry file can be neither found nor made.
  WriteAll(home / "blocker", "a file where a folder should be");
  cfPath = home / "blocker/.cf/config.json";
  auto store = open();
  EXPECT_EQ(store->APIEndpoint(), "");
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace kit::configuration

// The store's rules over in-memory files: one-time loading, locks, lists, derived values.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/configuration/cf_config.hpp"
#include "kit/configuration/core_config.hpp"

namespace kit::configuration {
namespace {

// A file in memory that counts how often it is read and keeps what is written.
class MemoryPersistor : public Persistor {
 public:
  // With no content given, the file does not exist: Exists is false and Read fails with ENOENT
  // until something is written.
  explicit MemoryPersistor(std::optional<std::string> content = std::nullopt) : content_(std::move(content)) {}

  bool Exists() override {
    const std::lock_guard guard(mutex_);
    return content_.has_value();
  }
  // Every call is counted, including ones that end in an injected error, so the read counts in the
  // tests include failed reads.
  support::Expected<std::string> Read() override {
    // The count is taken before the lock, which is why reads is atomic while the other counters
    // are not.
    ++reads;
    const std::lock_guard guard(mutex_);
    // An injected read error wins even when content exists, so a test can make a present file
    // unreadable.
    if (readError) return std::unexpected(*readError);
    if (!content_) return support::Fail("open memory: no such file or directory", ENOENT);
    return *content_;
  }
  // The write is counted before the injected error is checked, so a refused write still adds to
  // writes but leaves the content unchanged.
  support::Status Write(std::string_view bytes) override {
    const std::lock_guard guard(mutex_);
    ++writes;
    if (writeError) return std::unexpected(*writeError);
    content_ = std::string(bytes);
    return {};
  }
  // The kept-aside copy is stored apart from the content and is not counted in writes, so a test
  // can check both separately.
  support::Status KeepAside(std::string_view bytes) override {
    const std::lock_guard guard(mutex_);
    if (keepError) return std::unexpected(*keepError);
    keptAside = std::string(bytes);
    return {};
  }
  // A missing file parses as JSON null; content that is not valid JSON makes nlohmann::json::parse
  // throw.
  nlohmann::json Json() {
    const std::lock_guard guard(mutex_);
    return nlohmann::json::parse(content_.value_or("null"));
  }

  std::atomic<int> reads{0};
  // Read without the lock by the tests, only after the threads that use the store have been
  // joined.
  int writes = 0;
  std::optional<support::Error> readError;
  std::optional<support::Error> writeError;
  std::optional<support::Error> keepError;
  std::optional<std::string> keptAside;

 private:
  std::mutex mutex_;
  std::optional<std::string> content_;
};

// nx holds the settings file and cf the Cloud Foundry file; store is built over both, and every
// message its error handler gets is appended to errors.
struct Fixture {
  explicit Fixture(std::optional<std::string> settings, std::optional<std::string> cfFile = std::nullopt)
      : nx(std::make_shared<MemoryPersistor>(std::move(settings))),
        cf(std::make_shared<MemoryPersistor>(std::move(cfFile))),
        store(NewCoreConfigFromPersistor(this->cf, nx, [this](const support::Error& e) {
          // The handler can be called from several threads at once, as in the racing test, so the
          // list is guarded.
          const std::lock_guard guard(mutex);
          errors.push_back(e.message);
        })) {}

  std::shared_ptr<MemoryPersistor> nx;
  std::shared_ptr<MemoryPersistor> cf;
  std::mutex mutex;
  std::vector<std::string> errors;
  std::shared_ptr<ReadWriter> store;
};

// A type unknown to the store, thrown from the handler to see how the store behaves when the
// handler throws.
struct Abort {
  std::string text;
};

TEST(StoreLoading, ThrowingHandlerStillCountsTheLoadAsDoneAndReleasesTheLock) {
  // The settings text is cut off after a key, so parsing fails on the first load and the handler
  // runs.
  auto nx = std::make_shared<MemoryPersistor>(std::string("{\"Locale\":"));
  auto cf = std::make_shared<MemoryPersistor>();
  int calls = 0;
  auto store = NewCoreConfigFromPersistor(cf, nx, [&](const support::Error& e) {
    ++calls;
    throw Abort{e.message};
  });

  EXPECT_THROW(store->Locale(), Abort);
  // A lock left held would hang here; a load run again would throw again.
  EXPECT_EQ(store->Locale(), "");
  // A working setter shows the store's lock was released after the throw.
  store->SetTrace("true");
  EXPECT_EQ(store->Trace(), "true");
  // One read and one handler call show that the failed load counted as done and was not run again.
  EXPECT_EQ(nx->reads, 1);
  EXPECT_EQ(calls, 1);
}

TEST(StoreLoading, RacingFirstOperationsLoadEachFileOnce) {
  Fixture f(std::string(R"({"Locale":"it_IT"})"), std::string(R"({"ConfigVersion":3,"Target":"https://api.x"})"));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Eight threads each make 50 calls. Thread 0 also sets a value at n = 0, 10, 20, 30 and 40, so
  // five writes mix with the reads.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        if (f.store->Locale() != "it_IT") ++wrong;
        if (f.store->APIEndpoint() != "https://api.x") ++wrong;
        if (i == 0 && n % 10 == 0) f.store->SetColorEnabled("true");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Although all threads reach the first operation together, each file is read once.
  EXPECT_EQ(f.nx->reads, 1);
  EXPECT_EQ(f.cf->reads, 1);
  EXPECT_TRUE(f.errors.empty());
}

TEST(StoreLoading, MissingSettingsFileWhoseSaveFailsReportsTheSaveError) {
  Fixture f(std::nullopt);
  f.nx->writeError = support::Error("open /x/config.json: read-only file system", EROFS);
  // With no settings file, the defaults are kept in memory even though saving them fails.
  EXPECT_EQ(f.store->PluginRepos().size(), 1u) << "the default repository stays in memory";
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "open /x/config.json: read-only file system");
}

TEST(StoreLoading, CloudFoundryPermissionErrorIsReportedAndNotRewritten) {
  Fixture f(std::string("{}"), std::string("{}"));
  f.cf->readError = support::Error("open /x/.cf/config.json: permission denied", EACCES);
  EXPECT_EQ(f.store->AccessToken(), "");
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "open /x/.cf/config.json: permission denied");
  // A permission error leaves the file as it is: nothing is written.
  EXPECT_EQ(f.cf->writes, 0);
}

TEST(StoreLoading, CloudFoundryReadErrorOtherThanPermissionRewritesTheFile) {
  Fixture f(std::string("{}"), std::string("{}"));
  f.cf->readError = support::Error("read /x/.cf/config.json: is a directory", EISDIR);
  EXPECT_EQ(f.store->AccessToken(), "");
  // Any other read error is not reported, and the file is replaced by one write.
  EXPECT_TRUE(f.errors.empty());
  EXPECT_EQ(f.cf->writes, 1);
}

TEST(StoreLoading, AnUnparsableCloudFoundryFileIsRewrittenOnlyOnceItsBytesAreKeptAside) {
  // The text ends in a trailing comma, so it never parses.
  const std::string broken = R"({"ConfigVersion":3,"AccessToken":"bearer a.b.c",)";
  Fixture kept(std::string("{}"), broken);
  EXPECT_FALSE(kept.store->IsLoggedIn());
  EXPECT_TRUE(kept.errors.empty());
  EXPECT_EQ(kept.cf->keptAside, broken);
  EXPECT_EQ(kept.cf->writes, 1);

  Fixture refused(std::string("{}"), broken);
  refused.cf->keepError = support::Error("open /x/.cf/config.json.corrupt: no space left on device", ENOSPC);
  EXPECT_FALSE(refused.store->IsLoggedIn());
  EXPECT_EQ(refused.errors, std::vector<std::string>{"open /x/.cf/config.json.corrupt: no space left on device"});
  // The KeepAside error is the only message reported.
  EXPECT_EQ(refused.cf->writes, 0) << "without the copy the file stays as it is";
}

// The pause between the reads of a file that does not parse is the store's own: none at all still
// reads the file again three times, and a pause longer than the default is waited in full, by the
// first reader and by the one that Reload makes.
TEST(StoreLoading, AnUnparsableCloudFoundryFileIsReadAgainThriceTheGivenPauseApart) {
  using namespace std::chrono_literals;
  const std::string broken = R"({"ConfigVersion":3,"AccessToken":)";
  // Two pauses are tried: zero and one and a half times the default.
  for (const std::chrono::milliseconds pause : {0ms, 3 * kCFRereadPause / 2}) {
    auto cf = std::make_shared<MemoryPersistor>(broken);
    std::vector<std::string> errors;
    auto store = NewCoreConfigFromPersistor(
        cf, std::make_shared<MemoryPersistor>(std::string("{}")),
        [&](const support::Error& e) { errors.push_back(e.message); }, pause);
    for (int load = 1; load <= 2; ++load) {
      const auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(store->IsLoggedIn());
      // Four reads leave three pauses between them, so a load takes at least 3 × pause. With zero
      // the bound is zero.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * pause) << pause.count() << " ms, load " << load;
      // The counter is never reset, so after the second load it is 8.
      EXPECT_EQ(cf->reads, 4 * load) << pause.count() << " ms, load " << load;
      EXPECT_EQ(cf->keptAside, broken) << "counted as malformed once it stayed the same";
      // The load just done rewrote the file, so the broken bytes are put back for the load that
      // follows Reload.
      ASSERT_TRUE(cf->Write(broken));
      // After Reload, the next IsLoggedIn reads the file again, four times over.
      store->Reload();
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
}

TEST(StoreLoading, ReloadReadsTheCloudFoundryFileAgainButNotTheSettings) {
  Fixture f(std::string("{}"), std::string(R"({"ConfigVersion":3,"AccessToken":"bearer old"})"));
  EXPECT_EQ(f.store->Locale(), "");
  f.store->Reload();  // loads the current reading first
  // The first Cloud Foundry read has been made, and Reload did not add another.
  EXPECT_EQ(f.cf->reads, 1);
  ASSERT_TRUE(f.cf->Write(R"({"ConfigVersion":3,"AccessToken":"bearer new"})"));
  // The value written after Reload is seen, through one more read of the Cloud Foundry file.
  EXPECT_EQ(f.store->AccessToken(), "bearer new");
  EXPECT_EQ(f.cf->reads, 2);
  // The settings file is still read only once.
  EXPECT_EQ(f.nx->reads, 1);
}

TEST(PluginRepos, LookupRemovalAndAppend) {
  // "Nimbra" and "NIMBRA" differ only in letter case, and "Ünïcode" tests case folding beyond
  // ASCII.
  Fixture f(std::string(R"({"PluginRepos":[
      {"Name":"Nimbra","URL":"u1"},{"Name":"Extra","URL":"u2"},{"Name":"NIMBRA","URL":"u3"},
      {"Name":"Ünïcode","URL":"u4"}]})"));
  auto& store = *f.store;

  const auto found = store.PluginRepo("nimbra");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->URL, "u1") << "the first match wins";
  ASSERT_TRUE(store.PluginRepo("üNÏCODE"));
  EXPECT_EQ(store.PluginRepo("üNÏCODE")->URL, "u4");
  // A name must match in full: a prefix is not found.
  EXPECT_FALSE(store.PluginRepo("nimbr"));

  store.UnSetPluginRepo("nimbra");
  // Removal saves at once, so the settings file already holds the shorter list.
  auto json = f.nx->Json()["PluginRepos"];
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["URL"], "u2");
  EXPECT_EQ(json[1]["URL"], "u3") << "only the first of two matches is removed, the order is kept";

  const int writes = f.nx->writes;
  store.UnSetPluginRepo("absent");
  EXPECT_EQ(f.nx->writes, writes + 1) << "no match still saves the file";

  store.SetPluginRepo({"Extra", "u5"});
  // Three entries are left after the removal. Adding a second "Extra" makes four.
  EXPECT_EQ(store.PluginRepos().size(), 4u) << "appending does not check for duplicates";
  EXPECT_EQ(store.PluginRepos().back().URL, "u5");
}

TEST(PluginRepos, RemovingTheLastEntryLeavesAnEmptyListNotNull) {
  Fixture f(std::string(R"({"PluginRepos":[{"Name":"Nimbra","URL":"u1"}]})"));
  f.store->UnSetPluginRepo("NIMBRA");
  // The saved list is [] rather than null.
  EXPECT_TRUE(f.nx->Json()["PluginRepos"].is_array());
  EXPECT_TRUE(f.nx->Json()["PluginRepos"].empty());
}

TEST(APICache, ClearKeepsTheTargetAndValidityComparesBothFiles) {
  Fixture f(std::string(R"({"Target":"https://api.x","Region":"eu"})"),
            std::string(R"({"ConfigVersion":3,"Target":"https://api.x"})"));
  // Valid here because both files name the same target.
  EXPECT_TRUE(f.store->APICacheValid());
  f.store->ClearAPICache();
  EXPECT_EQ(f.store->APICache().Target, "https://api.x");
  EXPECT_EQ(f.store->APICache().Region, "");
  // The cleared Region is saved to the settings file as an empty string, not removed.
  EXPECT_EQ(f.nx->Json()["Region"], "");
  f.store->SetAPIEndpoint("https://api.x/");
  EXPECT_FALSE(f.store->APICacheValid()) << "compared byte for byte";
}

TEST(DerivedValues, DopplerEndpoint) {
  struct Case {
    std::string doppler, loggregator, expected;
  };
  // A stored Doppler endpoint is used as it is. Otherwise "loggregator" in the Loggregator
  // endpoint becomes "doppler", the port is kept, and an endpoint without that word is returned
  // unchanged.
  const Case cases[] = {
      {"wss://doppler.stored", "wss://loggregator.x", "wss://doppler.stored"},
      {"", "wss://loggregator.x:443", "wss://doppler.x:443"},
      {"", "wss://loggregator.loggregator.x", "wss://doppler.loggregator.x"},
      {"", "wss://logs.x", "wss://logs.x"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loggregator);
    // Built with nlohmann::json so each value is escaped as JSON.
    nlohmann::json file = {{"ConfigVersion", 3}, {"DopplerEndPoint", c.doppler}, {"LoggregatorEndPoint", c.loggregator}};
    Fixture f(std::string("{}"), file.dump());
    EXPECT_EQ(f.store->DopplerEndpoint(), c.expected);
  }
}

TEST(DerivedValues, EndpointOrganizationAndSpacePresence) {
  Fixture f(std::string("{}"), std::string(R"({"ConfigVersion":3,"Target":"https://api.x",
      "OrganizationFields":{"GUID":"o","Name":""},"SpaceFields":{"GUID":"s","Name":"dev"}})"));
  // A target alone is not enough: the API version is needed too.
  EXPECT_FALSE(f.store->HasAPIEndpoint()) << "the API version is missing";
  f.store->SetAPIVersion("2.150.0");
  EXPECT_TRUE(f.store->HasAPIEndpoint());
  // The organization has a GUID but an empty name, and that does not count. The space has both, so
  // it counts.
  EXPECT_FALSE(f.store->HasOrganization());
  EXPECT_TRUE(f.store->HasSpace());
  // The default info endpoint is returned until one is set.
  EXPECT_EQ(f.store->CLIInfoEndpoint(), "https://cli.nimbra.cloud/info");
  f.store->SetCLIInfoEndpoint("https://info.local");
  EXPECT_EQ(f.store->CLIInfoEndpoint(), "https://info.local");
}

}  // namespace
}  // namespace kit::configuration

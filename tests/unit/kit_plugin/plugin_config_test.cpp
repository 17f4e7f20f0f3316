// The plugin's settings file: first use, conversions of stored values, saving, broken files.
#include "kit/plugin/plugin_config.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "kit/plugin/plugin.hpp"
#include "kit/plugin/plugin_context.hpp"
#include "support/json.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::plugin {
namespace {

using testsupport::Mode;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

// A file kept in memory that counts reads and can refuse writes.
class MemoryPersistor : public configuration::Persistor {
 public:
  explicit MemoryPersistor(std::string content) : content_(std::move(content)) {}
  // Always answers true, so the config reads whatever content_ holds, even when it is empty or
  // broken.
  bool Exists() override { return true; }
  // Counts each call so the concurrency test can check that the file is loaded once.
  support::Expected<std::string> Read() override {
    ++reads;
    return content_;
  }
  // A refused write leaves content_ unchanged, which lets tests show that nothing reached the
  // file.
  support::Status Write(std::string_view bytes) override {
    if (refuseWrites) return support::Fail("open config.json: no space left on device", 28);
    content_ = bytes;
    return {};
  }
  // Atomic because several threads may reach Read at the same moment in the concurrency test.
  std::atomic<int> reads{0};
  // Set by a test after construction and before the operation that must fail.
  bool refuseWrites = false;
  // Public so that a test can compare the stored bytes directly.
  std::string content_;
};

// A getter's value as comparable text: JSON, with non-finite floats spelled out.
std::string Render(const nlohmann::json& v) {
  // NaN and infinities are checked before dump(), because the JSON serializer writes non-finite
  // floats as null and they would look like absent values.
  if (v.is_number_float() && std::isnan(v.get<double>())) return "nan";
  if (v.is_number_float() && std::isinf(v.get<double>())) return v.get<double>() > 0 ? "inf" : "-inf";
  // Arrays are rendered element by element so that non-finite numbers inside lists are spelled out
  // too; "out.size() > 1" means an element has already been written after the "[".
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v) out += (out.size() > 1 ? "," : "") + Render(e);
    return out + "]";
  }
  return v.dump();
}

// Has one entry for each typed getter, so that one table can drive all of them.
enum class Getter { String, Bool, Int, Float, Slice, StringSlice, IntSlice, FloatSlice, StringMap, StringMapString };

// Runs the getter; the result as text and the TypeError's message ("" without one).
std::pair<std::string, std::string> RunGetter(PluginConfig& config, Getter getter, const std::string& key) {
  // Every typed result has a value and an optional error; the value goes through nlohmann::json so
  // that strings, lists and maps all render the same way.
  auto answer = [](const auto& typed) {
    return std::pair{Render(nlohmann::json(typed.value)), typed.error ? typed.error->Message() : std::string()};
  };
  switch (getter) {
    case Getter::String: return answer(config.GetString(key));
    case Getter::Bool: return answer(config.GetBool(key));
    case Getter::Int: return answer(config.GetInt(key));
    case Getter::Float: return answer(config.GetFloat(key));
    case Getter::Slice: return answer(config.GetSlice(key));
    case Getter::StringSlice: return answer(config.GetStringSlice(key));
    case Getter::IntSlice: return answer(config.GetIntSlice(key));
    case Getter::FloatSlice: return answer(config.GetFloatSlice(key));
    case Getter::StringMap: return answer(config.GetStringMap(key));
    case Getter::StringMapString: return answer(config.GetStringMapString(key));
  }
  // Reached only for a Getter value outside the enum; it keeps the function returning on every
  // path.
  return {};
}

struct Conversion {
  // Written into the file under key "k<row index>", and that index also appears in the expected
  // error text.
  const char* stored;  // JSON text of the value; nullptr: key missing
  Getter getter;
  const char* want;      // Render of the result
  const char* typeWord;  // of the TypeError; "" when none
};

// Numbers are stored as floats, which explains several rows: 3 reads as the string "3", 1e21 is
// written out without an exponent, and 2.9 and -2.9 become ints by truncation toward zero. Int
// strings take a sign, 0x and a leading-0 octal form, so "017" is 15 and "08" fails. The int64
// limits are accepted, and one past them fails. Float strings take any spelling of inf and nan but
// reject hex and overflow such as 1e400.
const Conversion kConversions[] = {
    // Absent values: zero results, no error.
    {nullptr, Getter::String, R"("")", ""},
    {"null", Getter::String, R"("")", ""},
    {"null", Getter::IntSlice, "[]", ""},
    {"null", Getter::StringMap, "{}", ""},
    // String rule.
    {R"("x y")", Getter::String, R"("x y")", ""},
    {"12.5", Getter::String, R"("12.5")", ""},
    {"3", Getter::String, R"("3")", ""},
    {"0.25", Getter::String, R"("0.25")", ""},
    {"1e21", Getter::String, R"("1000000000000000000000")", ""},
    {"-1e-7", Getter::String, R"("-0.0000001")", ""},
    {"false", Getter::String, R"("false")", ""},
    {"[1]", Getter::String, R"("")", "string"},
    {"{}", Getter::String, R"("")", "string"},
    // Boolean rule.
    {R"("T")", Getter::Bool, "true", ""},
    {R"("1")", Getter::Bool, "true", ""},
    {R"("False")", Getter::Bool, "false", ""},
    {R"("yes")", Getter::Bool, "false", "bool"},
    {R"("tRUE")", Getter::Bool, "false", "bool"},
    {"1", Getter::Bool, "false", "bool"},
    {"true", Getter::Bool, "true", ""},
    // Integer rule.
    {R"("0x1f")", Getter::Int, "31", ""},
    {R"("-0X10")", Getter::Int, "-16", ""},
    {R"("017")", Getter::Int, "15", ""},
    {R"("+42")", Getter::Int, "42", ""},
    {R"("0")", Getter::Int, "0", ""},
    {R"("08")", Getter::Int, "0", "int"},
    {R"("0x")", Getter::Int, "0", "int"},
    {R"("1.5")", Getter::Int, "0", "int"},
    {R"(" 1")", Getter::Int, "0", "int"},
    {R"("")", Getter::Int, "0", "int"},
    {R"("9223372036854775807")", Getter::Int, "9223372036854775807", ""},
    {R"("-9223372036854775808")", Getter::Int, "-9223372036854775808", ""},
    {R"("9223372036854775808")", Getter::Int, "0", "int"},
    {"2.9", Getter::Int, "2", ""},
    {"-2.9", Getter::Int, "-2", ""},
    {"1e19", Getter::Int, "0", "int"},
    {"true", Getter::Int, "0", "int"},
    // Float rule.
    {R"("1.5e3")", Getter::Float, "1500.0", ""},
    {R"("-.5")", Getter::Float, "-0.5", ""},
    {R"("-Inf")", Getter::Float, "-inf", ""},
    {R"("INFINITY")", Getter::Float, "inf", ""},
    {R"("nAn")", Getter::Float, "nan", ""},
    {R"("0x10")", Getter::Float, "0.0", "float64"},
    {R"("1e400")", Getter::Float, "0.0", "float64"},
    {R"("1e")", Getter::Float, "0.0", "float64"},
    {R"("+-1")", Getter::Float, "0.0", "float64"},
    {R"x("nan(1)")x", Getter::Float, "0.0", "float64"},
    {"false", Getter::Float, "0.0", "float64"},
    // Lists and maps.
    {R"([1,"a",null])", Getter::Slice, R"([1.0,"a",null])", ""},
    {"{}", Getter::Slice, "[]", "[]interface{}"},
    {R"(["a",1,true])", Getter::StringSlice, R"(["a","1","true"])", ""},
    {R"(["a",null])", Getter::StringSlice, R"(["a",""])", ""},
    {R"(["a",["b"]])", Getter::StringSlice, "[]", "[]string"},
    {R"("a")", Getter::StringSlice, "[]", "[]string"},
    {R"(["0x10",2.5])", Getter::IntSlice, "[16,2]", ""},
    {"[null]", Getter::IntSlice, "[]", "[]int"},
    {R"(["1.5",2])", Getter::FloatSlice, "[1.5,2.0]", ""},
    {R"(["x"])", Getter::FloatSlice, "[]", "[]float64"},
    {R"({"b":{"c":1},"a":"x"})", Getter::StringMap, R"({"a":"x","b":{"c":1.0}})", ""},
    {"[]", Getter::StringMap, "{}", "map[string]interface{}"},
    {R"({"a":1,"b":true,"c":null})", Getter::StringMapString, R"({"a":"1","b":"true","c":""})", ""},
    {R"({"a":[1]})", Getter::StringMapString, "{}", "map[string]string"},
};

// The file is built as one object holding every row except the missing-key rows. The first key
// gets no comma because file is still just "{": row 0 is skipped, so row 1 begins it as {"k1":
// null.
TEST(PluginConfigTest, ConvertsStoredValuesByTheGettersRules) {
  std::string file = "{";
  for (std::size_t i = 0; i < std::size(kConversions); ++i) {
    if (kConversions[i].stored == nullptr) continue;
    file += (file.size() > 1 ? ",\"k" : "\"k") + std::to_string(i) + "\": " + kConversions[i].stored;
  }
  file += "}";
  PluginConfig config(std::make_shared<MemoryPersistor>(file));

  for (std::size_t i = 0; i < std::size(kConversions); ++i) {
    const Conversion& row = kConversions[i];
    const std::string key = "k" + std::to_string(i);
    SCOPED_TRACE("row " + std::to_string(i) + ": " + (row.stored ? row.stored : "(missing)"));
    const auto [value, error] = RunGetter(config, row.getter, key);
    EXPECT_EQ(value, row.want);
    // Testing the first character of typeWord means an empty word stands for "no error expected".
    const std::string wantError =
        *row.typeWord ? "plugin config: " + key + " - unable to convert value to type " + row.typeWord + "." : "";
    EXPECT_EQ(error, wantError);
  }
}

// A key whose value is null counts as absent for Exists and for the defaults, exactly like a
// missing key.
TEST(PluginConfigTest, RawAccessAndDefaults) {
  PluginConfig config(std::make_shared<MemoryPersistor>(R"({"n": null, "s": "v", "b": "maybe", "i": 7})"));
  EXPECT_FALSE(config.Exists("n"));
  EXPECT_FALSE(config.Exists("missing"));
  EXPECT_TRUE(config.Exists("s"));
  EXPECT_TRUE(config.Get("missing").is_null());
  EXPECT_EQ(config.Get("s"), "v");
  EXPECT_TRUE(config.Get("i").is_number_float());  // numbers are 64-bit floats
  EXPECT_EQ(config.GetWithDefault("n", "d"), "d");
  EXPECT_EQ(config.GetWithDefault("s", "d"), "v");

  // Absent: the default without error; not convertible: the default with the error.
  EXPECT_EQ(config.GetStringWithDefault("n", "d").value, "d");
  EXPECT_FALSE(config.GetStringWithDefault("n", "d").error);
  const auto flag = config.GetBoolWithDefault("b", true);
  EXPECT_TRUE(flag.value);
  ASSERT_TRUE(flag.error);
  EXPECT_EQ(flag.error->Key, "b");
  EXPECT_EQ(flag.error->ExpectedType, "bool");
  EXPECT_EQ(config.GetIntWithDefault("missing", 9).value, 9);
  // "v" cannot be read as an int, so the default 9 comes back.
  EXPECT_EQ(config.GetIntWithDefault("s", 9).value, 9);
  // The stored 7 is already a float, so the default 1.5 is ignored.
  EXPECT_EQ(config.GetFloatWithDefault("i", 1.5).value, 7.0);
}

// The directory does not exist yet. Constructing the config writes nothing; the first operation,
// even a read, creates the directory and an empty "{}" file.
TEST(PluginConfigTest, FirstUseCreatesTheDirectoryAndAnEmptyFileEvenForAGetter) {
  TempDir home;
  const std::string dir = home / "nimbra/plugins/demo";
  auto config = NewPluginConfig(dir);
  EXPECT_FALSE(ReadAll(dir + "/config.json"));  // nothing before the first operation
  EXPECT_EQ(config->GetString("anything").value, "");
  EXPECT_EQ(ReadAll(dir + "/config.json"), "{}");
  // umask(0) returns the current mask and the second call puts it back, so the directory's
  // expected mode is 0700 less the process mask. The file's mode is checked as 0600 without the
  // mask.
  EXPECT_EQ(Mode(dir), 0700 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  EXPECT_EQ(Mode(dir + "/config.json"), 0600);
}

TEST(PluginConfigTest, SavesSortedKeysIndentedWithoutFinalNewline) {
  TempDir home;
  auto config = NewPluginConfig(home.Path());
  ASSERT_TRUE(config->Set("z", nlohmann::json::parse(R"({"y": [1, "<&>"], "b": true})")));
  ASSERT_TRUE(config->Set("a", 3));
  ASSERT_TRUE(config->Set("m", nlohmann::json::object()));
  EXPECT_EQ(ReadAll(home / "config.json"), R"({
  "a": 3,
  "m": {},
  "z": {
    "b": true,
    "y": [
      1,
      "\u003c\u0026\u003e"
    ]
  }
})");
  // What Set stores reads back as it would from the file.
  EXPECT_TRUE(config->Get("a").is_number_float());
  // A fresh config reading the same file gets the same value as the one kept in memory, so Set
  // stores numbers the way a load would, as floats.
  EXPECT_EQ(config->Get("z"), NewPluginConfig(home.Path())->Get("z"));

  ASSERT_TRUE(config->Erase("z"));
  // Erasing a key that was never there still succeeds.
  ASSERT_TRUE(config->Erase("never-there"));
  EXPECT_EQ(ReadAll(home / "config.json"), "{\n  \"a\": 3,\n  \"m\": {}\n}");
}

// Writes are refused only after construction, so loading the file still works.
TEST(PluginConfigTest, AFailedSaveIsReportedAndTheChangeStaysInMemory) {
  auto file = std::make_shared<MemoryPersistor>(R"({"keep": 1})");
  PluginConfig config(file);
  file->refuseWrites = true;
  // A failed save is returned with "unable to save plugin config: " before the writer's message,
  // but the change is not rolled back in memory.
  auto set = config.Set("k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "unable to save plugin config: open config.json: no space left on device");
  EXPECT_EQ(config.GetString("k").value, "v");
  auto erased = config.Erase("keep");
  ASSERT_FALSE(erased);
  EXPECT_FALSE(config.Exists("keep"));
  // The persisted bytes are still the original ones, so neither the Set nor the Erase reached the
  // file.
  EXPECT_EQ(file->content_, R"({"keep": 1})");
}

// For text that does not parse, the expected messages come from support::json::Parse itself. Valid
// JSON that is not an object gets the unmarshal message instead.
TEST(PluginConfigTest, ABrokenFileEndsTheCommandWithTheReadersMessage) {
  const struct {
    const char* content;
    std::string want;
  } kBroken[] = {
      {"", support::json::Parse("").error().message},
      {"{\"a\":", support::json::Parse("{\"a\":").error().message},
      {"nope", support::json::Parse("nope").error().message},
      {"[1]", "json: cannot unmarshal array into value of type map[string]interface {}"},
      {"\"text\"", "json: cannot unmarshal string into value of type map[string]interface {}"},
  };
  for (const auto& broken : kBroken) {
    SCOPED_TRACE(broken.content);
    PluginConfig config(std::make_shared<MemoryPersistor>(broken.content));
    // Any operation triggers the load; Exists is simply the cheapest one. A broken file surfaces
    // as a thrown CommandAbort rather than a returned error.
    try {
      (void)config.Exists("a");
      ADD_FAILURE() << "no abort";
    } catch (const CommandAbort& abort) {
      EXPECT_EQ(abort.text(), broken.want);
    }
  }

  // A file holding null is an empty set of settings.
  PluginConfig empty(std::make_shared<MemoryPersistor>("null"));
  EXPECT_FALSE(empty.Exists("a"));

  // A file that cannot be read: the read error's own text.
  TempDir home;
  // A directory in place of config.json makes the read fail, and the abort carries that read
  // error's own text.
  ASSERT_EQ(::mkdir((home / "config.json").c_str(), 0700), 0);
  auto unreadable = NewPluginConfig(home.Path());
  try {
    (void)unreadable->Get("a");
    ADD_FAILURE() << "no abort";
  } catch (const CommandAbort& abort) {
    EXPECT_NE(abort.text().find("is a directory"), std::string::npos) << abort.text();
  }
}

// Loading itself gives a broken file back as a value; only the operations end the command.
TEST(PluginConfigTest, LoadingGivesABrokenFileBackAsAValue) {
  // LoadPluginSettings takes the persistor by reference and returns the failure as a value, unlike
  // the PluginConfig operations, which throw.
  MemoryPersistor broken("[1]");
  const auto failed = LoadPluginSettings(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "json: cannot unmarshal array into value of type map[string]interface {}");

  MemoryPersistor stored(R"({"n": 3, "list": [1, {"m": 2}]})");
  const auto loaded = LoadPluginSettings(stored);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Keys come out sorted and every number, nested ones included, becomes a float.
  EXPECT_EQ(Render(nlohmann::json(*loaded)), R"({"list":[1.0,{"m":2.0}],"n":3.0})");
}

// Eight threads race on the first operation. All of them must see the value, and the persistor
// must have been read exactly once.
TEST(PluginConfigTest, ConcurrentFirstOperationsLoadTheFileOnce) {
  auto file = std::make_shared<MemoryPersistor>(R"({"k": "v"})");
  PluginConfig config(file);
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (config.GetString("k").value == "v") ++matches;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matches, 8);
  EXPECT_EQ(file->reads, 1);
}

// HOME points at a temporary directory and NIMBRA_HOME is unset, so the context finds both config
// files there. The CF config names the loopback server as the UAA endpoint, and that server first
// answers with a 400 error.
TEST(PluginContextServicesTest, SettingsFileAndTokenRefreshThroughTheContext) {
  TempDir home;
  testsupport::ScopedEnv env;
  env.Set("HOME", home.Path());
  env.Unset("NIMBRA_HOME");
  testsupport::LoopbackServer uaa;
  uaa.On("POST", "/oauth/token", testsupport::Answer::Json(400, R"({"error":"invalid_grant","error_description":"no"})"));
  WriteAll(home / ".cf/config.json", R"({"ConfigVersion":3,"UaaEndpoint":")" + uaa.Url() +
                                         R"(","AccessToken":"bearer A","RefreshToken":"R"})");
  WriteAll(home / ".nimbra/config.json", "{}");
  auto store = configuration::NewCoreConfigFromPath(home / ".cf/config.json", home / ".nimbra/config.json",
                                                    [](const support::Error& e) { throw CommandAbort(e.message); });
  auto context = NewPluginContext("demo", store);

  PluginConfig* config = context->GetPluginConfig();
  ASSERT_NE(config, nullptr);
  ASSERT_TRUE(config->Set("k", "v"));
  EXPECT_EQ(ReadAll(context->PluginDirectory() + "/config.json"), "{\n  \"k\": \"v\"\n}");

  auto [failedToken, failure] = context->RefreshAccessToken();
  EXPECT_EQ(failedToken, "");
  // The failure text is built from the status code and the server's error_description. The stored
  // token stays as it was.
  EXPECT_EQ(failure, "Error response from server. StatusCode: 400; description: no");
  EXPECT_EQ(store->AccessToken(), "bearer A");

  // Registering the route again gives the next refresh the 200 answer, as the expectations below
  // rely on.
  uaa.On("POST", "/oauth/token",
         testsupport::Answer::Json(200, R"({"access_token":"T","token_type":"bearer","refresh_token":"R2"})"));
  auto [token, error] = context->RefreshAccessToken();
  // The returned token is the token_type followed by the access_token.
  EXPECT_EQ(token, "bearer T");
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(context->AccessToken(), "bearer T");
  // The new refresh token is written back into the CF config file, not just kept in memory.
  EXPECT_NE(ReadAll(home / ".cf/config.json")->find(R"("RefreshToken": "R2")"), std::string::npos);
}

}  // namespace
}  // namespace kit::plugin

/*
 * Reads, converts and writes a plugin's free-form JSON settings file. PluginConfig loads the file
 * through LoadPluginSettings on the first operation and keeps it in data_. Reads are answered from
 * data_ under a shared lock. Set and Erase take the exclusive lock, change data_ and rewrite the
 * whole file through SavePluginSettings. Typed getters run Convert with a ConvertTo* rule, and
 * numbers are held as doubles after both loading and Set.
 */
#include "kit/plugin/plugin_config.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>

#include "kit/configuration/persistor.hpp"
#include "kit/plugin/plugin.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace kit::plugin {
namespace {

// Every number as a 64-bit float, as the file's reader gives them back.
void NumbersAsFloats(nlohmann::json& value) {
  // Arrays and objects are walked in place, so numbers at any depth become doubles: {"n":[1,2]}
  // then holds 1.0 and 2.0.
  if (value.is_number()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (auto& element : value) NumbersAsFloats(element);
  }
}

// Names a top-level value's kind for the load error; its caller passes only values that are not
// objects.
std::string KindWord(const nlohmann::json& value) {
  if (value.is_array()) return "array";
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  return "object";
}

TypeError Mismatch(const std::string& key, std::string word) { return TypeError{key, std::move(word)}; }

// Converts every element of an array by `rule`; anything else, or one failing element, fails.
template <class T, class Rule>
std::optional<std::vector<T>> ConvertList(const nlohmann::json& value, Rule rule) {
  // All or nothing: one element that fails makes the whole list fail, so ["1","x"] gives nullopt
  // for ints rather than a partial list.
  if (!value.is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto converted = rule(element);
    if (!converted) return std::nullopt;
    out.push_back(std::move(*converted));
  }
  return out;
}

// A getter over one conversion: the zero value (or the fallback) when absent or not convertible.
template <class T, class Rule>
Typed<T> Convert(const std::string& key, const nlohmann::json& stored, T fallback, const char* word, Rule rule) {
  // Null counts as absent and gives the fallback with no error. A present value that fails the
  // rule gives the fallback plus a TypeError carrying the getter's type word.
  if (stored.is_null()) return Typed<T>{std::move(fallback), std::nullopt};
  auto converted = rule(stored);
  if (!converted) return Typed<T>{std::move(fallback), Mismatch(key, word)};
  return Typed<T>{std::move(*converted), std::nullopt};
}

}  // namespace

std::string TypeError::Message() const {
  return "plugin config: " + Key + " - unable to convert value to type " + ExpectedType + ".";
}

std::optional<std::string> ConvertToString(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  if (value.is_number()) {
    const double number = value.get<double>();
    // Infinity and NaN have no decimal form, so they do not convert.
    if (!std::isfinite(number)) return std::nullopt;
    // Fixed notation with the fewest digits that read back the same: 1e21 is a 1 and 21 zeros.
    char buffer[400];
    // With no precision given, fixed to_chars writes the shortest digits that read back the same,
    // so 0.1 gives "0.1". The 400-byte buffer holds every finite double's fixed form, the longest
    // being the smallest subnormal with 324 fraction digits.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (ec != std::errc()) return std::nullopt;
    return std::string(buffer, end);
  }
  return std::nullopt;
}

std::optional<bool> ConvertToBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // Only these exact spellings match, so "yes" and "TRUE " do not convert, and numbers never do.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ConvertToInt(const nlohmann::json& value) {
  if (value.is_number()) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. The range test is negated so
    // that NaN, which fails every comparison, is rejected along with the infinities.
    const double number = std::trunc(value.get<double>());
    // -2^63 is exact as a double; 2^63 is the first value past the top.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    // Base prefixes apply: "0x1F" gives 31 and "017" gives 15.
    return support::ParseSigned(value.get_ref<const std::string&>(), support::IntegerSyntax::BasePrefix);
  }
  return std::nullopt;
}

std::optional<double> ConvertToFloat(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return support::ParseDouble(value.get_ref<const std::string&>());
  return std::nullopt;
}

support::Expected<JsonMap> LoadPluginSettings(configuration::Persistor& persistor) {
  auto bytes = persistor.Read();
  if (!bytes) {
    // Only a missing file counts as first use; any other read error is returned as it is.
    if (bytes.error().code != ENOENT) return std::unexpected(bytes.error());
    // First use: the plugin's folder and an empty settings file appear.
    if (auto saved = SavePluginSettings(persistor, {}); !saved) return std::unexpected(saved.error());
    return JsonMap();
  }
  auto parsed = support::json::Parse(*bytes);
  if (!parsed) return std::unexpected(parsed.error());
  JsonMap settings;
  // A file holding null gives no settings and is left unchanged.
  if (parsed->is_null()) return settings;
  if (!parsed->is_object()) {
    // For example, a file holding [1] gives "json: cannot unmarshal array into value of type
    // map[string]interface {}".
    return support::Fail("json: cannot unmarshal " + KindWord(*parsed) + " into value of type map[string]interface {}");
  }
  for (auto& [key, value] : parsed->items()) {
    NumbersAsFloats(value);
    settings[key] = std::move(value);
  }
  return settings;
}

support::Status SavePluginSettings(configuration::Persistor& persistor, const JsonMap& settings) {
  support::json::Writer writer(support::json::WriteOptions{.indent = true});
  writer.BeginObject();
  for (const auto& [key, value] : settings) {  // std::map: keys in ascending byte order
    writer.Key(key);
    writer.Json(value);  // nested objects sort their keys too
  }
  writer.EndObject();
  return persistor.Write(writer.str());
}

PluginConfig::PluginConfig(std::shared_ptr<configuration::Persistor> persistor)
    : persistor_(std::move(persistor)) {}

void PluginConfig::loadOrAbort() {
  // If the load throws, call_once marks nothing done, so the next operation tries again.
  // Concurrent first callers wait for the one load that is running.
  std::call_once(initOnce_, [this] {
    auto loaded = LoadPluginSettings(*persistor_);
    // The getters have no error channel, so a load failure leaves as CommandAbort and data_ stays
    // empty.
    if (!loaded) throw CommandAbort(loaded.error().message);
    data_ = std::move(*loaded);
  });
}

support::Status PluginConfig::save() const { return SavePluginSettings(*persistor_, data_); }

nlohmann::json PluginConfig::lookup(const std::string& key) {
  // The lock is held across loadOrAbort, so the first load also runs under the shared lock. The
  // returned copy outlives the lock.
  std::shared_lock guard(lock_);
  loadOrAbort();
  const auto it = data_.find(key);
  // A missing key and a stored null both read as null, so every getter treats them alike.
  return it == data_.end() ? nlohmann::json() : it->second;
}

nlohmann::json PluginConfig::Get(const std::string& key) { return lookup(key); }

nlohmann::json PluginConfig::GetWithDefault(const std::string& key, const nlohmann::json& fallback) {
  nlohmann::json value = lookup(key);
  return value.is_null() ? fallback : value;
}

bool PluginConfig::Exists(const std::string& key) { return !lookup(key).is_null(); }

Typed<std::string> PluginConfig::GetString(const std::string& key) { return GetStringWithDefault(key, ""); }

Typed<std::string> PluginConfig::GetStringWithDefault(const std::string& key, const std::string& fallback) {
  return Convert<std::string>(key, lookup(key), fallback, "string", ConvertToString);
}

Typed<bool> PluginConfig::GetBool(const std::string& key) { return GetBoolWithDefault(key, false); }

Typed<bool> PluginConfig::GetBoolWithDefault(const std::string& key, bool fallback) {
  return Convert<bool>(key, lookup(key), fallback, "bool", ConvertToBool);
}

Typed<std::int64_t> PluginConfig::GetInt(const std::string& key) { return GetIntWithDefault(key, 0); }

Typed<std::int64_t> PluginConfig::GetIntWithDefault(const std::string& key, std::int64_t fallback) {
  return Convert<std::int64_t>(key, lookup(key), fallback, "int", ConvertToInt);
}

Typed<double> PluginConfig::GetFloat(const std::string& key) { return GetFloatWithDefault(key, 0); }

Typed<double> PluginConfig::GetFloatWithDefault(const std::string& key, double fallback) {
  return Convert<double>(key, lookup(key), fallback, "float64", ConvertToFloat);
}

Typed<JsonList> PluginConfig::GetSlice(const std::string& key) {
  // Any array passes as it is; its elements are not converted.
  return Convert<JsonList>(key, lookup(key), {}, "[]interface{}", [](const nlohmann::json& v) {
    return v.is_array() ? std::optional<JsonList>(v.get<JsonList>()) : std::nullopt;
  });
}

Typed<std::vector<std::string>> PluginConfig::GetStringSlice(const std::string& key) {
  // Each element converts by the string rule, so [1,true] gives ["1","true"].
  return Convert<std::vector<std::string>>(key, lookup(key), {}, "[]string", [](const nlohmann::json& v) {
    return ConvertList<std::string>(v, ConvertToString);
  });
}

Typed<std::vector<std::int64_t>> PluginConfig::GetIntSlice(const std::string& key) {
  return Convert<std::vector<std::int64_t>>(key, lookup(key), {}, "[]int", [](const nlohmann::json& v) {
    return ConvertList<std::int64_t>(v, ConvertToInt);
  });
}

Typed<std::vector<double>> PluginConfig::GetFloatSlice(const std::string& key) {
  return Convert<std::vector<double>>(key, lookup(key), {}, "[]float64", [](const nlohmann::json& v) {
    return ConvertList<double>(v, ConvertToFloat);
  });
}

Typed<JsonMap> PluginConfig::GetStringMap(const std::string& key) {
  return Convert<JsonMap>(key, lookup(key), {}, "map[string]interface{}", [](const nlohmann::json& v) {
    // Any object converts, and its values are kept unconverted.
    if (!v.is_object()) return std::optional<JsonMap>();
    JsonMap out;
    for (const auto& [name, element] : v.items()) out.emplace(name, element);
    return std::optional<JsonMap>(std::move(out));
  });
}

Typed<std::map<std::string, std::string>> PluginConfig::GetStringMapString(const std::string& key) {
  using StringMap = std::map<std::string, std::string>;
  return Convert<StringMap>(key, lookup(key), {}, "map[string]string", [](const nlohmann::json& v) {
    if (!v.is_object()) return std::optional<StringMap>();
    StringMap out;
    for (const auto& [name, element] : v.items()) {
      // One value that does not convert, such as a nested object, fails the whole map.
      auto text = ConvertToString(element);
      if (!text) return std::optional<StringMap>();
      out.emplace(name, std::move(*text));
    }
    return std::optional<StringMap>(std::move(out));
  });
}

support::Status PluginConfig::Set(const std::string& key, const nlohmann::json& value) {
  // Kept as the file would give it back: written and read again, numbers as floats.
  support::json::Writer writer;
  // The round trip runs before the lock is taken. After it, Set("n", 3) stores 3.0, as a later
  // load would.
  writer.Json(value);
  auto stored = support::json::Parse(writer.str());
  if (!stored) return support::Fail("unable to save plugin config: " + stored.error().message);
  NumbersAsFloats(*stored);

  // The exclusive lock spans the load, the change and the save, so no reader sees data_ between
  // the change and its write.
  std::unique_lock guard(lock_);
  // A CommandAbort thrown here releases the lock as it unwinds.
  loadOrAbort();
  data_[key] = std::move(*stored);
  if (auto saved = save(); !saved) return support::Fail("unable to save plugin config: " + saved.error().message);
  return {};
}

support::Status PluginConfig::Erase(const std::string& key) {
  std::unique_lock guard(lock_);
  loadOrAbort();
  // Erasing an absent key still rewrites the file.
  data_.erase(key);
  if (auto saved = save(); !saved) return support::Fail("unable to save plugin config: " + saved.error().message);
  return {};
}

// The file is config.json directly inside the plugin directory, and it is read only when the first
// operation runs.
std::unique_ptr<PluginConfig> NewPluginConfig(const std::string& pluginDirectory) {
  return std::make_unique<PluginConfig>(
      std::make_shared<configuration::DiskPersistor>(support::JoinPath(pluginDirectory, "config.json")));
}

}  // namespace kit::plugin

// The plugin's own settings file, <plugin directory>/config.json: free-form JSON values by name,
// read once on first use and saved whole on every change, with typed getters that convert what
// is stored under fixed rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/configuration/persistor.hpp"
#include "support/error.hpp"

namespace kit::plugin {

// A stored value that does not convert to the type a getter asked for.
struct TypeError {
  std::string Key;           // the setting asked for
  std::string ExpectedType;  // the getter's type word: "string", "int", "[]string" ...
  // "plugin config: <Key> - unable to convert value to type <ExpectedType>."
  std::string Message() const;
};

// A getter's answer: the converted value, or the fallback together with the TypeError.
template <class T>
struct Typed {
  T value{};
  std::optional<TypeError> error;
};

using JsonList = std::vector<nlohmann::json>;
using JsonMap = std::map<std::string, nlohmann::json>;

// Conversion rules of the getters; nullopt when the value does not convert.
// String: a text as it is, null as "", true/false, a number in plain decimal with the fewest
// digits that read back the same (never an exponent).
std::optional<std::string> ConvertToString(const nlohmann::json& value);
// Bool: a boolean, or one of the texts 1 t T TRUE true True / 0 f F FALSE false False.
std::optional<bool> ConvertToBool(const nlohmann::json& value);
// Int: a number truncated toward zero (one outside the 64-bit range does not convert), or a
// text with an optional sign in decimal, hexadecimal after "0x"/"0X", octal after another "0".
std::optional<std::int64_t> ConvertToInt(const nlohmann::json& value);
// Float: a number, or a decimal text (sign, fraction, exponent, and the words for infinity and
// not-a-number in any case); malformed or out-of-range text does not convert.
std::optional<double> ConvertToFloat(const nlohmann::json& value);

class PluginConfig {
 public:
  // Over the file behind `persistor`; nothing is read before the first operation.
  explicit PluginConfig(std::shared_ptr<configuration::Persistor> persistor);

  // Every operation first loads the file, once, by LoadPluginSettings. The operations have no
  // error to give for a file that cannot be loaded, so by contract such a file ends the command:
  // the first operation raises CommandAbort with the reader's message (loadOrAbort, the one place
  // that does). "Absent" below means missing or JSON null.

  nlohmann::json Get(const std::string& key);  // null when absent
  nlohmann::json GetWithDefault(const std::string& key, const nlohmann::json& fallback);
  bool Exists(const std::string& key);

  // Absent: the zero value (or the fallback) and no error. Not convertible: the same together
  // with a TypeError naming the key and the type word in the comment.
  Typed<std::string> GetString(const std::string& key);  // "string"
  Typed<std::string> GetStringWithDefault(const std::string& key, const std::string& fallback);
  Typed<bool> GetBool(const std::string& key);  // "bool"
  Typed<bool> GetBoolWithDefault(const std::string& key, bool fallback);
  Typed<std::int64_t> GetInt(const std::string& key);  // "int"
  Typed<std::int64_t> GetIntWithDefault(const std::string& key, std::int64_t fallback);
  Typed<double> GetFloat(const std::string& key);  // "float64"
  Typed<double> GetFloatWithDefault(const std::string& key, double fallback);
  Typed<JsonList> GetSlice(const std::string& key);                        // "[]interface{}"
  Typed<std::vector<std::string>> GetStringSlice(const std::string& key);  // "[]string"
  Typed<std::vector<std::int64_t>> GetIntSlice(const std::string& key);    // "[]int"
  Typed<std::vector<double>> GetFloatSlice(const std::string& key);        // "[]float64"
  Typed<JsonMap> GetStringMap(const std::string& key);                     // "map[string]interface{}"
  Typed<std::map<std::string, std::string>> GetStringMapString(const std::string& key);  // "map[string]string"

  // Store or remove the value and save the whole file (keys sorted at every level, two blanks
  // per level, no final newline). The value is kept as it reads back from the file (numbers as
  // 64-bit floats). A failed save is "unable to save plugin config: <reason>"; the change stays
  // in memory.
  support::Status Set(const std::string& key, const nlohmann::json& value);
  support::Status Erase(const std::string& key);

 private:
  void loadOrAbort();  // the command's edge: a load failure becomes CommandAbort
  support::Status save() const;
  nlohmann::json lookup(const std::string& key);  // a copy, taken under the read lock

  std::shared_ptr<configuration::Persistor> persistor_;
  std::once_flag initOnce_;
  std::shared_mutex lock_;
  JsonMap data_;
};

// The settings as the first operation loads them. A missing file is created holding "{}" (its
// folder too) and gives no settings, as does a file holding null; numbers come back as 64-bit
// floats. A file that cannot be read, is no JSON, or holds something other than an object gives
// the reader's message.
support::Expected<JsonMap> LoadPluginSettings(configuration::Persistor& persistor);
// Writes the whole file: keys sorted at every level, two blanks per level, no final newline.
support::Status SavePluginSettings(configuration::Persistor& persistor, const JsonMap& settings);

// The settings file of the plugin whose directory is `pluginDirectory`.
std::unique_ptr<PluginConfig> NewPluginConfig(const std::string& pluginDirectory);

}  // namespace kit::plugin

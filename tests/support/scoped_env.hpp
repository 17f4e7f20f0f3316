// Environment variables a test sets or removes, each put back as it was when the object goes.
//
//   testsupport::ScopedEnv env;
//   env.Set("HOME", home.Path());
//   env.Unset("NIMBRA_HOME");
//   testsupport::ScopedEnv proxy("HTTP_PROXY", server.Url());  // one variable, set at once
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets `name` to `value`, or removes it when `value` is std::nullopt.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  // Keeps the value `name` had before its first change here.
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport

/*
 * Works out where the host and the Cloud Foundry client keep their files, using environment
 * variables with the home directory as fallback. Each path is recomputed on every call except the
 * scratch directory. InitNimbraTmpDir stores that path under a mutex, and NimbraTmpDir returns it.
 */
#include "kit/configuration/config_helpers.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kit/configuration/file_helpers.hpp"
#include "support/files.hpp"

namespace kit::configuration {
namespace {

// Unset and set-but-empty both give "", so every caller treats an empty variable as unset.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

#ifndef _WIN32
std::string passwdHome() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it suggests no size; the buffer then starts at 1024 bytes and grows
  // fourfold on each ERANGE, up to 1048576.
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  // The entry may not fit the suggested buffer; grow a few times, then give up.
  for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    // Any other error, or no entry for the current user, gives "" rather than a failure.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
  return {};
}
#endif

std::mutex tmpDirMutex;
std::string tmpDir;  // set by InitNimbraTmpDir

}  // namespace

std::string UserHomeDir() {
#ifdef _WIN32
  std::string home = env("HOMEDRIVE") + env("HOMEPATH");
  if (home.empty()) home = env("USERPROFILE");
  return home;
#else
  std::string home = env("HOME");
  if (!home.empty()) return home;
  return passwdHome();
#endif
}

std::string ConfigDir() {
  std::string base = env("NIMBRA_HOME");
  if (base.empty()) base = UserHomeDir();
  return support::JoinPath(base, ".nimbra");
}

std::string ConfigFilePath() { return support::JoinPath(ConfigDir(), "config.json"); }

std::string PluginRepoDir() { return support::JoinPath(ConfigDir(), "plugins"); }

std::string PluginDir(const std::string& name) { return support::JoinPath(PluginRepoDir(), name); }

void InitNimbraTmpDir() {
  std::string dir = support::JoinPath(ConfigDir(), "tmp");
  (void)support::MakeDirectories(dir, 0755);  // the scratch directory is a convenience
  const std::lock_guard guard(tmpDirMutex);
  // The path is kept even when creation failed, so NimbraTmpDir may name a directory that does not
  // exist.
  tmpDir = std::move(dir);
}

std::string NimbraTmpDir() {
  {
    const std::lock_guard guard(tmpDirMutex);
    if (!tmpDir.empty()) return tmpDir;
  }
  return support::JoinPath(ConfigDir(), "tmp");
}

support::Expected<std::string> CFConfigFilePath() {
  std::string home = env("CF_HOME");
  if (home.empty()) {
    home = UserHomeDir();
  } else if (!FileExists(home)) {
    return support::Fail("Error locating CF_HOME folder '" + home + "'");
  }
  return support::JoinPath(support::JoinPath(home, ".cf"), "config.json");
}

}  // namespace kit::configuration

/*
 * Works out where the host keeps its files, and reads and writes whole files. Locations come from
 * environment variables. When HOME is empty, the home folder is taken from the password database.
 * ConfigDir is the base of PluginsDir and RegistryFile. A read returns the whole content or an
 * errno-based message. A write creates a missing folder and then goes through
 * support::ReplaceFile.
 */
#include "nimbra/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.hpp"

namespace nimbra {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back as an empty string, so callers treat them
  // alike.
  return value == nullptr ? std::string() : std::string(value);
}

std::filesystem::path home() {
  std::string value = env("HOME");
  // Falls back to the user's password entry; if that also fails, the result is an empty path, and
  // ConfigDir becomes the relative path .nimbra.
  if (value.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      value = entry->pw_dir;
    }
  }
  return value;
}

// Must be called right after the failing call, before anything else can change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path ConfigDir() {
  std::string base = env("NIMBRA_HOME");
  // NIMBRA_HOME takes the place of the home folder, so the directory is still named .nimbra
  // beneath it.
  return (base.empty() ? home() : std::filesystem::path(base)) / ".nimbra";
}

std::filesystem::path PluginsDir() { return ConfigDir() / "plugins"; }

std::filesystem::path RegistryFile() { return PluginsDir() / ".registry.json"; }

std::expected<std::filesystem::path, std::string> CloudFoundryConfigFile() {
  const std::string cfHome = env("CF_HOME");
  if (cfHome.empty()) return home() / ".cf" / "config.json";
  std::error_code error;
  // Unlike an unset CF_HOME, a set one must name an existing folder; an error during the check
  // counts as not a folder.
  if (!std::filesystem::is_directory(cfHome, error)) {
    return std::unexpected("Error locating CF_HOME folder '" + cfHome + "'");
  }
  return std::filesystem::path(cfHome) / ".cf" / "config.json";
}

std::expected<std::string, std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(systemError("cannot read " + path.string()));
  std::ostringstream content;
  // Reading through rdbuf copies every byte, so binary content and zero bytes are kept.
  content << in.rdbuf();
  return content.str();
}

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& path, const std::string& content,
                                                     unsigned mode) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  // Only a folder that is missing gets created and set to owner_all; a folder that already exists
  // keeps its mode.
  if (!folder.empty() && !std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  // The plugin's own write-then-rename: a reader never sees half a file, and the mode is exact.
  if (auto written = support::ReplaceFile(path.string(), content, static_cast<mode_t>(mode), ""); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

}  // namespace nimbra

/*
 * Whole-file helpers for tests: reading, writing, permission bits, checked-in data and a flattened
 * view of a tree. WriteAll and TestData record failures with ADD_FAILURE, which fails the test but
 * lets it run on, so both return normally afterwards.
 */
#include "test_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::error_code ignored;
  // A parent folder that cannot be made shows up as the open below failing.
  std::filesystem::create_directories(path.parent_path(), ignored);
  // An existing file keeps its own mode; O_TRUNC only empties it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path.string() << ": " << std::strerror(errno);
    return;
  }
  // write may take fewer bytes than offered, so the loop resumes at `written`. EINTR retries, and
  // a zero return counts as a failure so the loop cannot spin.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << path.string() << ": " << std::strerror(errno);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string TestData(const std::string& name) {
  const std::string path = std::string(SDKGEN_TEST_DATA) + "/" + name;
  auto content = ReadAll(path);
  if (!content) {
    ADD_FAILURE() << "no test data at " << path;
    return "";
  }
  return *content;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links are checked first because is_directory follows them, so a link to a folder would
    // otherwise be recorded as "<dir>".
    if (it->is_symlink()) {
      contents[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      contents[relative] = "<dir>";
    } else {
      contents[relative] = ReadAll(it->path()).value_or("");
    }
  }
  return contents;
}

}  // namespace testsupport

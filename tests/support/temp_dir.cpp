/*
 * Makes a unique scratch folder for each test and deletes its whole tree on destruction.
 * WriteFile, ReadFile and Exists resolve their argument below that folder. When the first removal
 * fails, the destructor restores the owner's rights on every folder in the tree and tries once
 * more, because a folder without write or search permission makes remove_all fail.
 */
#include "temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Gives the owner back every right on the folders below `root`, so that a test that took them
// away (to see a refusal) does not leave its folder behind.
void openUp(const fs::path& root) {
  // Errors are kept in an error code and never thrown, because this runs from the destructor,
  // where a throw would end the program.
  std::error_code error;
  ::chmod(root.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Symbolic links are skipped, because chmod follows links and would otherwise change a folder
    // outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six trailing X characters in place, which is why the pattern is a mutable
  // string passed through data().
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sdkgen-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The second removal's error is ignored, since a destructor has no way to report it.
  fs::remove_all(path_, error);
  if (error) {
    openUp(path_);
    fs::remove_all(path_, error);
  }
}

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path path = fs::path(path_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string TempDir::ReadFile(const std::string& relative) const {
  std::ifstream file(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code ignored;
  return fs::exists(fs::path(path_) / relative, ignored);
}

}  // namespace testsupport

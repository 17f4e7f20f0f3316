/*
 * Answers whether a path exists by asking stat for its status.
 */
#include "kit/configuration/file_helpers.hpp"

#include <sys/stat.h>

namespace kit::configuration {

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace kit::configuration

// Small file-system questions the kit asks.
#pragma once

#include <string>

namespace kit::configuration {

// True when the file system can report the path's status (a symbolic link is followed);
// false on any error.
bool FileExists(const std::string& path);

}  // namespace kit::configuration

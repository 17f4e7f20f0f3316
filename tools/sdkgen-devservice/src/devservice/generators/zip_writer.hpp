#pragma once
// A deterministic ZIP archive in memory: same files in, same bytes out.

#include <expected>
#include <string>
#include <vector>

#include "devservice/generators/generator.hpp"

namespace devservice {

// Entries in the order given, each preceded by entries for its folders not yet written;
// fixed timestamps, Unix modes 0644 for files and 0755 for folders, deflated.
std::expected<std::string, std::string> BuildZip(const std::vector<GeneratedFile>& files);

}  // namespace devservice

// Whole files as tests read and write them, and the checked-in test data (tests/data).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; std::nullopt when it cannot be opened, so that a test can tell a missing
// file from an empty one.
std::optional<std::string> ReadAll(const std::filesystem::path& path);

// Writes the bytes, creating missing parent folders; a new file gets `mode` less the umask.
// A failure is a test failure.
void WriteAll(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// The permission bits (with set-id and sticky bits) of what `path` names, links followed;
// 0 when it cannot be examined.
unsigned Mode(const std::string& path);

// Every path below `root`, relative, with each file's content ("<dir>" for a folder, "-> target"
// for a symbolic link, which is not followed): what a test compares to show a tree unchanged.
std::map<std::string, std::string> Snapshot(const std::string& root);

// The bytes of tests/data/<name>; a missing file is a test failure.
std::string TestData(const std::string& name);

}  // namespace testsupport

#pragma once
// Starting plugins: the metadata handshake (output captured) and a command run (the plugin
// takes the host's place in the process).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbra {

// Runs `executable` with `arguments`, standard input empty, and returns what it wrote
// to standard output once it exits with status 0. Output beyond 1 MiB, a non-zero status or a run
// longer than `limit` (the child is then killed) are errors.
std::expected<std::string, std::string> RunAndCapture(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit);

// Replaces this process with `executable` run with `arguments` (standard streams, environment and
// therefore the exit status pass straight through). Returns only when that fails.
std::string ExecPlugin(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace nimbra

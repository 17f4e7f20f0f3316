/*
 * Runs plugin executables: `RunAndCapture` has the process runner run one to completion and return
 * its standard output, mapping each way the run can fail to a message, while `ExecPlugin` replaces
 * the host process with the plugin.
 */
#include "nimbra/process.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <unistd.h>

#include "process/process_runner.hpp"

namespace nimbra {
namespace {

constexpr std::size_t kMaxOutput = 1024 * 1024;

std::string describe(const process::ProcessResult& result) {
  // A child ended by a signal is reported by the signal's description rather than by a status.
  if (result.signal != 0) return std::string("was stopped by signal ") + ::strsignal(result.signal);
  return "exited with status " + std::to_string(result.status);
}

}  // namespace

std::expected<std::string, std::string> RunAndCapture(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit) {
  const std::string program = executable.string();
  process::ProcessOptions options;
  options.args = arguments;
  options.inheritEnvironment = true;
  options.passStderr = true;  // what the plugin says about a failed handshake reaches the user
  options.maxOutput = kMaxOutput;
  options.timeout = limit;
  process::ProcessResult result;
  try {
    // RunProcess throws when it cannot create its pipes; a program that cannot start is reported
    // through startFailed instead.
    result = process::RunProcess(program, options);
  } catch (const std::exception& error) {  // no pipe or pseudo-terminal to be had
    return std::unexpected(std::string("cannot run ") + program + ": " + error.what());
  }
  if (result.startFailed) return std::unexpected(result.err);
  // A timeout or an output cut kills the child, which then also shows a signal, so these are
  // tested before the status check.
  if (result.timedOut) {
    // The limit is printed in whole seconds, rounded down: 1500 ms prints as 1 s.
    return std::unexpected(program + " did not answer within " + std::to_string(limit.count() / 1000) + " s");
  }
  if (result.outputCut) return std::unexpected(program + " wrote more than 1 MiB of metadata");
  if (result.signal != 0 || result.status != 0) return std::unexpected(program + " " + describe(result));
  return std::move(result.out);
}

std::string ExecPlugin(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::string program = executable.string();
  // argv[0] is the program path itself, followed by the arguments and the null pointer that ends
  // the vector.
  std::vector<char*> argv{program.data()};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure, with errno set.
  return "cannot run " + program + ": " + std::strerror(errno);
}

}  // namespace nimbra

// Runs a built executable with a controlled environment, its standard output and error
// captured and its exit status reported. TempHome (temp_home.hpp) runs it as the host would.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;        // exit status; -1 when the process did not exit on its own
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed because it outlived the time limit
  std::string out;        // standard output
  std::string err;        // standard error
};

struct ProcessOptions {
  std::vector<std::string> args;           // after the program's own path
  std::map<std::string, std::string> env;  // the whole environment (nothing is inherited)
  std::string workingDirectory;            // "" keeps the test's own
  std::string input;                       // fed to standard input, which is then closed
  // Standard output is a pseudo-terminal instead of a pipe. Its output processing is off, so
  // the bytes arrive exactly as written.
  bool stdoutTerminal = false;
  std::chrono::milliseconds timeout{60000};
};

// Starts the program and waits for it (killed after the time limit). A failure to start it is
// reported as status 127 with the reason on `err`.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

// How the run ended and what it wrote, for the message of a failed expectation.
std::string Describe(const ProcessResult& result);

}  // namespace testsupport

// Runs a built executable with a controlled environment, its standard output and error
// captured and its exit status reported, or leaves it running in the background. TempHome
// (temp_home.hpp) runs it as the host would.
#pragma once

#include <sys/types.h>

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
  // With stdoutTerminal: the terminal's width in columns; 0 leaves it unset, as a terminal that
  // does not tell its size.
  unsigned short terminalColumns = 0;
  std::chrono::milliseconds timeout{60000};
};

// Starts the program and waits for it (killed after the time limit). A failure to start it is
// reported as status 127 with the reason on `err`.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

// A program left running while the test acts on it, its standard input empty and its output
// going to files. It is killed and reaped if it still runs when dropped.
class BackgroundProcess {
 public:
  // The options' args, env and workingDirectory apply as for RunProcess (input, stdoutTerminal
  // and timeout do not). Standard output goes to `outFile`, standard error to `errFile`, or to
  // `outFile` too when that is "". Throws std::runtime_error when the program cannot start.
  BackgroundProcess(const std::string& program, const ProcessOptions& options, const std::string& outFile,
                    const std::string& errFile = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  void Signal(int signal) const;
  // False once it has ended (it is then reaped).
  bool Running();
  // The wait status (see waitpid) once it has ended; std::nullopt while it still runs after
  // `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// How the run ended and what it wrote, for the message of a failed expectation.
std::string Describe(const ProcessResult& result);

}  // namespace testsupport

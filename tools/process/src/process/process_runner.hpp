// Runs a program with a controlled environment, its standard output and error captured and its
// exit status reported, or leaves it running in the background: the one way the tests, the
// minimal host (its plugins' metadata handshake) and the measurement drivers start a program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace process {

struct ProcessResult {
  int status = -1;          // exit status; -1 when the process did not exit on its own
  int signal = 0;           // the signal that ended it, 0 when it exited
  bool timedOut = false;    // killed because it outlived the time limit
  bool outputCut = false;   // killed because it wrote more than maxOutput
  bool startFailed = false; // it never ran (status 127, the reason on `err`)
  std::string out;          // standard output
  std::string err;          // standard error
};

struct ProcessOptions {
  std::vector<std::string> args;           // after the program's own path
  std::map<std::string, std::string> env;  // the whole environment (nothing is inherited) ...
  std::string workingDirectory;            // "" keeps the test's own
  std::string input;                       // fed to standard input, which is then closed
  // Standard output is a pseudo-terminal instead of a pipe. Its output processing is off, so
  // the bytes arrive exactly as written.
  bool stdoutTerminal = false;
  // With stdoutTerminal: the terminal's width in columns; 0 leaves it unset, as a terminal that
  // does not tell its size.
  unsigned short terminalColumns = 0;
  std::chrono::milliseconds timeout{60000};
  bool inheritEnvironment = false;  // ... unless this is set: then this process's own, and not env
  bool passStderr = false;          // standard error is this process's own, not captured
  std::size_t maxOutput = 0;        // more standard output than this kills it; 0: no limit
};

// Starts the program and waits for it (killed after the time limit). A failure to start it is
// reported as status 127 with the reason on `err`.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

// A program left running while the test acts on it, its standard input empty and its output
// going to files. It is killed and reaped if it still runs when dropped.
class BackgroundProcess {
 public:
  // The options' args, env, inheritEnvironment and workingDirectory apply as for RunProcess (the
  // others do not); a program named without a "/" is looked up in PATH, as a shell would. Standard output goes to `outFile`, standard error to `errFile`, or to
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
  // Waits for the end however long it takes, the moment it comes: the wait status, and in `usage`
  // what the program used (processor time, peak memory), for the measurement drivers. A program
  // that already ended was reaped without it: its usage is all zero.
  int WaitToEnd(rusage& usage);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// How the run ended and what it wrote, for the message of a failed expectation.
std::string Describe(const ProcessResult& result);

}  // namespace process

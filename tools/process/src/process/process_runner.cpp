/*
 * Starts child processes with posix_spawn, either to run one to completion while feeding it input
 * and collecting its output, or to leave it running in the background with its output in files.
 * `RunProcess` wires standard input, output and optionally error to pipes (or output to a
 * pseudo-terminal), then loops on poll until the output streams close, the deadline passes or the
 * output grows past its cap, and finally reaps the child. `BackgroundProcess` kills and reaps its
 * child on destruction unless Running, Wait or WaitToEnd has already reaped it.
 */
#include "process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/unique_fd.hpp"

extern char** environ;

namespace process {

namespace {

using Fd = support::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends are close-on-exec, so the child keeps only the descriptors that the dup2 actions copy
// onto 0, 1 and 2.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

// A pseudo-terminal pair whose output processing is off (no "\n" to "\r\n"), `columns` wide
// when that is not 0.
Pipe makeTerminal(unsigned short columns) {
  // The master stays with this process for reading; the replica becomes the child's standard
  // output.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
    throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  const char* name = ::ptsname(master.Get());
  if (name == nullptr) throw std::runtime_error("pseudo-terminal: no name");
  Fd replica(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (replica.Get() < 0) throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  termios settings{};
  // Raw mode also turns off echo and line editing; when the attributes cannot be read, the
  // terminal keeps its defaults.
  if (::tcgetattr(replica.Get(), &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(replica.Get(), TCSANOW, &settings);
  }
  if (columns != 0) {
    winsize size{};
    // Rows are fixed at 24; only the width can be chosen.
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(replica.Get(), TIOCSWINSZ, &size);
  }
  return {std::move(master), std::move(replica)};
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The program starts with SIGPIPE at its default action, as from a shell, whatever this process
// ignores (a test's loopback server ignores it).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The argument and environment vectors posix_spawn takes, with the strings they point into.
class SpawnArguments {
 public:
  // Every string is added to strings_ before any pointer into it is taken, so growing the vector
  // cannot leave argv_ or envp_ pointing at moved storage.
  SpawnArguments(const std::string& program, const ProcessOptions& options) {
    strings_.push_back(program);
    strings_.insert(strings_.end(), options.args.begin(), options.args.end());
    const std::size_t arguments = strings_.size();
    for (const auto& [name, value] : options.env) strings_.push_back(name + "=" + value);
    // Indices below `arguments` go to argv, the rest to envp: with program "p", args {"a"} and env
    // {X:1}, argv is {"p","a",null} and envp is {"X=1",null}.
    for (std::size_t i = 0; i < strings_.size(); ++i) (i < arguments ? argv_ : envp_).push_back(strings_[i].data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
  }
  char* const* Argv() { return argv_.data(); }
  // With inheritEnvironment the env map is ignored and this process's own environment is passed
  // on.
  char* const* Envp(const ProcessOptions& options) { return options.inheritEnvironment ? environ : envp_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Non-blocking reads let drain return on EAGAIN instead of waiting once the available data is used
// up.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available; false once the stream has ended (EIO is how a terminal ends).
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // 0 is end of file and EAGAIN means more may come later; any other error, EIO from a terminal
    // whose replica has closed included, ends the stream.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options) {
  ProcessResult result;
  Pipe in = makePipe();
  Pipe out = options.stdoutTerminal ? makeTerminal(options.terminalColumns) : makePipe();
  std::optional<Pipe> err;
  // With passStderr no pipe is made and the child writes straight to this process's standard
  // error.
  if (!options.passStderr) err = makePipe();

  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.Get(), in.read.Get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.Get(), out.write.Get(), STDOUT_FILENO);
  if (err) ::posix_spawn_file_actions_adddup2(actions.Get(), err->write.Get(), STDERR_FILENO);
  if (!options.workingDirectory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingDirectory.c_str());
  }

  SpawnArguments arguments(program, options);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), actions.Get(), SpawnAttributes().Get(), arguments.Argv(), arguments.Envp(options));
  if (spawned != 0) {
    // 127 is the status a shell gives a command it cannot run.
    result.status = 127;
    result.startFailed = true;
    result.err = "cannot run " + program + ": " + std::strerror(spawned);
    return result;
  }
  // The child's ends are closed here; while out.write stayed open in this process, the output pipe
  // would never reach end of file.
  in.read.Reset();
  out.write.Reset();
  if (err) err->write.Reset();
  setNonBlocking(out.read.Get());
  if (err) setNonBlocking(err->read.Get());
  setNonBlocking(in.write.Get());

  std::size_t inputSent = 0;
  // With no input, closing at once gives the child end of file on its standard input straight
  // away.
  if (options.input.empty()) in.write.Reset();
  bool outOpen = true;
  bool errOpen = err.has_value();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (outOpen || errOpen) {
    // The time left is recomputed each turn, and poll waits at most 200 ms, so the deadline is
    // checked at least that often.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores a descriptor of -1, so streams that are finished or absent are masked out this
    // way.
    pollfd fds[3] = {{out.read.Get(), POLLIN, 0}, {err ? err->read.Get() : -1, POLLIN, 0}, {in.write.Get(), POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 200)));
    // A poll error other than an interrupted call leaves the loop, and the child is then waited
    // for without being killed.
    if (ready < 0 && errno != EINTR) break;
    if (outOpen && fds[0].revents != 0) outOpen = drain(out.read.Get(), result.out);
    if (errOpen && fds[1].revents != 0) errOpen = drain(err->read.Get(), result.err);
    // The cap is tested after a read, so result.out can pass maxOutput by up to one drain's worth
    // before the kill; 0 means no cap, and only standard output counts.
    if (options.maxOutput != 0 && result.out.size() > options.maxOutput) {
      result.outputCut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (in.write.Get() >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.write.Get(), options.input.data() + inputSent, options.input.size() - inputSent);
      if (n > 0) inputSent += static_cast<std::size_t>(n);
      // A write error other than a retry, such as the child having closed its input, abandons the
      // rest of the input.
      if (n < 0 && errno != EAGAIN && errno != EINTR) inputSent = options.input.size();
      if (inputSent >= options.input.size()) in.write.Reset();
    }
  }

  int wstatus = 0;
  // Retries only on EINTR and otherwise blocks until the child is reaped.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program, const ProcessOptions& options,
                                     const std::string& outFile, const std::string& errFile) {
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errFile.empty()) {
    ::posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
  }
  if (!options.workingDirectory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingDirectory.c_str());
  }
  SpawnArguments arguments(program, options);
  const int spawned =
      ::posix_spawnp(&pid_, program.c_str(), actions.Get(), SpawnAttributes().Get(), arguments.Argv(), arguments.Envp(options));
  if (spawned != 0) {
    // pid_ set to -1 means there is no child, so Signal, Running and the destructor touch nothing.
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
}

BackgroundProcess::~BackgroundProcess() {
  // A child still owned is killed and then reaped, so it does not outlive the object.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void BackgroundProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  // With WNOHANG, waitpid returns 0 while the child runs, and any result other than pid_ counts as
  // still running; once reaped, the status is kept and pid_ is cleared so the child is never
  // reaped twice.
  if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

// Checks Running every 5 ms; nullopt means the limit passed with the child still alive, and it is
// left running.
std::optional<int> BackgroundProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The raw wait status, to be decoded with the WIF macros.
  return status_;
}

// Blocks until the child ends and fills `usage` with its resource use; when the child is already
// reaped, `usage` stays zeroed and the stored status is returned.
int BackgroundProcess::WaitToEnd(rusage& usage) {
  usage = {};
  if (pid_ <= 0) return status_;
  while (::wait4(pid_, &status_, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait: ") + std::strerror(errno));
  }
  pid_ = -1;
  return status_;
}

// A diagnostic dump of the status, the signal, the timeout flag and the full output and error
// text.
std::string Describe(const ProcessResult& result) {
  return "status " + std::to_string(result.status) + " signal " + std::to_string(result.signal) +
         (result.timedOut ? " timed out" : "") + "\n--- out\n" + result.out + "\n--- err\n" + result.err;
}

}  // namespace process

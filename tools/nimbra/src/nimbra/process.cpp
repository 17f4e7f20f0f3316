#include "nimbra/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nimbra {
namespace {

constexpr std::size_t kMaxOutput = 1024 * 1024;

std::vector<char*> argv(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        std::string& program) {
  program = executable.string();
  std::vector<char*> result{program.data()};
  for (const auto& argument : arguments) result.push_back(const_cast<char*>(argument.c_str()));
  result.push_back(nullptr);
  return result;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void CloseRead() { close(fds_[0]); }
  void CloseWrite() { close(fds_[1]); }

 private:
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was stopped by signal ") + ::strsignal(WTERMSIG(status));
  return "ended abnormally";
}

}  // namespace

std::expected<std::string, std::string> RunAndCapture(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit) {
  Pipe output;
  if (!output.ok()) return std::unexpected(std::string("cannot create a pipe: ") + std::strerror(errno));
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.write(), STDOUT_FILENO);
  std::string program;
  auto args = argv(executable, arguments, program);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), actions.get(), nullptr, args.data(), environ);
  if (spawned != 0) return std::unexpected("cannot run " + program + ": " + std::strerror(spawned));
  output.CloseWrite();

  std::string captured;
  std::string problem;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[8192];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      problem = program + " did not answer within " + std::to_string(limit.count() / 1000) + " s";
      break;
    }
    pollfd wait{output.read(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the wait
    const ssize_t count = ::read(output.read(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // end of output
    captured.append(buffer, static_cast<std::size_t>(count));
    if (captured.size() > kMaxOutput) {
      problem = program + " wrote more than 1 MiB of metadata";
      break;
    }
  }
  if (!problem.empty()) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!problem.empty()) return std::unexpected(problem);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(program + " " + describe(status));
  return captured;
}

std::string ExecPlugin(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::string program;
  auto args = argv(executable, arguments, program);
  ::execv(program.c_str(), args.data());
  return "cannot run " + program + ": " + std::strerror(errno);
}

}  // namespace nimbra

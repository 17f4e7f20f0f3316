/*
 * Wraps file descriptors in Writer and Reader, retrying interrupted calls, and keeps the first
 * failed write to standard output so the exit status shows lost output. StandardOutput stores that
 * errno in an atomic shared with the spinner thread. StatusAfterOutput reads it at the end: EPIPE
 * ends the process by SIGPIPE, and any other error prints one line and forces a failing status.
 * ExitProcess flushes stdio, then exits with that status.
 */
#include "support/io.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace support {

int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would otherwise loop forever.
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The terminal may be gone; output is best effort.
void FdWriter::Write(std::string_view bytes) { (void)WriteAll(fd_, bytes); }

Expected<std::size_t> FdReader::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    const int code = errno;
    return Fail("read: " + ErrnoText(code), code);
  }
}

namespace {

std::atomic<int> gStdoutError{0};

// Standard output keeps its first failure; the spinner's thread writes to it too.
class StandardOutput final : public Writer {
 public:
  void Write(std::string_view bytes) override {
    if (const int error = WriteAll(STDOUT_FILENO, bytes); error != 0) {
      int none = 0;
      // Swaps only from 0, so a later failure on either thread never replaces the first.
      gStdoutError.compare_exchange_strong(none, error);
    }
  }
};

}  // namespace

Writer& Stdout() {
  static StandardOutput writer;
  return writer;
}

int StdoutWriteError() { return gStdoutError.load(); }

int StatusAfterOutput(int status) {
  const int error = StdoutWriteError();
  if (error == 0) return status;
  if (error == EPIPE) {
    // Restores the default action and unblocks the signal so that raise ends the process even when
    // SIGPIPE was ignored or blocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGPIPE, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGPIPE);
  }
  (void)WriteAll(STDERR_FILENO, OsError("write /dev/stdout", error).message + "\n");
  // A clean 0 becomes 1; a failure status such as 2 stays 2.
  return status == 0 ? 1 : status;
}

Writer& Stderr() {
  static FdWriter writer(STDERR_FILENO);
  return writer;
}

void ExitProcess(int status) {
  // _exit skips stdio flushing, so buffered output is pushed out first.
  std::fflush(nullptr);
  ::_exit(StatusAfterOutput(status));
}

}  // namespace support

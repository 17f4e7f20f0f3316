// Byte streams for terminal output and input, and ending the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all bytes; write errors are ignored by design (the terminal may be gone).
  virtual void Write(std::string_view bytes) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `size` bytes; 0 at end of input.
  virtual Expected<std::size_t> Read(char* buffer, std::size_t size) = 0;
  // The descriptor behind the stream, or -1 when it is not a file.
  virtual int Fd() const { return -1; }
};

// Writes all the bytes, however many write(2) calls it takes (an interrupted call is retried).
// 0, or the errno of the first failed write (EIO when a write takes nothing).
int WriteAll(int fd, std::string_view bytes);

// Unbuffered writer on a file descriptor (each Write is one or more write(2) calls).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Expected<std::size_t> Read(char* buffer, std::size_t size) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

class StringWriter : public Writer {
 public:
  void Write(std::string_view bytes) override { data_.append(bytes); }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// Standard output. A write that fails is still ignored where it happens, but the first failure
// is kept: the run must not end as a success when its output was lost (StatusAfterOutput).
Writer& Stdout();
Writer& Stderr();

// The errno of the first write to Stdout() that failed; 0 while every write went through.
int StdoutWriteError();

// The exit status of a run whose output is complete: `status` when standard output took every
// byte. When a write failed, one line on standard error ("write /dev/stdout: no space left on
// device") and status 1 (a non-zero status is kept). A reader that went away (EPIPE, seen only
// when SIGPIPE is ignored) ends the process here by SIGPIPE and prints nothing, as a closed pipe
// ends a command in a pipeline.
int StatusAfterOutput(int status);

// Ends the process at once with the status, after flushing C stdio and with StatusAfterOutput's
// check. Callers stop any background thread (the spinner) first; no destructors run.
[[noreturn]] void ExitProcess(int status);

}  // namespace support

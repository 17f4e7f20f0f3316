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

Writer& Stdout();
Writer& Stderr();

// Ends the process at once with the status, after flushing C stdio. Callers stop any
// background thread (the spinner) first; no destructors run.
[[noreturn]] void ExitProcess(int status);

}  // namespace support

#include "support/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace support {

void FdWriter::Write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal may be gone; output is best effort
    }
    if (n == 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

Expected<std::size_t> FdReader::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    const int code = errno;
    return Fail("read: " + ErrnoText(code), code);
  }
}

Writer& Stdout() {
  static FdWriter writer(STDOUT_FILENO);
  return writer;
}

Writer& Stderr() {
  static FdWriter writer(STDERR_FILENO);
  return writer;
}

void ExitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace support

/*
 * Redirects descriptor 1 to an anonymous temporary file while the object lives, keeping a
 * duplicate of the original descriptor. Text() or the destructor flushes stdio and puts the
 * original back, and Text() then reads the file from its start.
 */
#include "capture_stdout.hpp"

#include <unistd.h>

#include <stdexcept>

namespace testsupport {

CaptureStdout::CaptureStdout() : file_(std::tmpfile()) {
  std::fflush(stdout);
  if (file_ != nullptr) saved_ = ::dup(STDOUT_FILENO);
  // When tmpfile fails, saved_ stays -1, so this one check covers both failures.
  if (saved_ < 0 || ::dup2(::fileno(file_), STDOUT_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    if (file_ != nullptr) std::fclose(file_);
    throw std::runtime_error("cannot capture standard output");
  }
}

CaptureStdout::~CaptureStdout() {
  Restore();
  std::fclose(file_);
}

std::string CaptureStdout::Text() {
  Restore();
  std::string text;
  std::rewind(file_);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
  return text;
}

void CaptureStdout::Restore() {
  if (saved_ < 0) return;
  std::fflush(stdout);  // what stdio still holds belongs to the capture
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testsupport

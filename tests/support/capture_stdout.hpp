// Collects what is written to descriptor 1 (standard output) while it lives, whether through
// stdio, iostreams or write(2).
//
//   testsupport::CaptureStdout capture;
//   ... code under test prints ...
//   EXPECT_EQ(capture.Text(), "OK\n");
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

class CaptureStdout {
 public:
  // Throws std::runtime_error when descriptor 1 cannot be redirected.
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Ends the capture (descriptor 1 is back as it was) and returns what was written.
  std::string Text();

 private:
  void Restore();
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace testsupport

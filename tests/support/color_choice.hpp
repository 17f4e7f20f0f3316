// The program's colour decision taken as start-up takes it, for tests of code that colours what
// it prints. Header only: the tests that include it link the terminal kit, which the test-support
// library itself does not.
//
//   testsupport::UseColors(false);
//   ... the code under test prints plain text ...
#pragma once

#include <cstdlib>

#include "kit/terminal/colors.hpp"

namespace testsupport {

// Sets NIMBRA_COLOR to "true" or "false" and takes the decision again.
inline void UseColors(bool on) {
  ::setenv("NIMBRA_COLOR", on ? "true" : "false", 1);
  kit::terminal::InitColorSupport();
}

}  // namespace testsupport

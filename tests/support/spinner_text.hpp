// What the spinner leaves on the terminal, as tests look for it.
#pragma once

#include <string>

namespace testsupport {

// What the spinner writes when it stops: the cursor back at the start of a blank line.
inline const std::string kSpinnerCleared = "\r" + std::string(47, ' ') + "\r";

}  // namespace testsupport

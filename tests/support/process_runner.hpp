// Running a built executable from a test: the programs' runner (tools/process) under the names the
// tests use. TempHome (temp_home.hpp) runs the plugin as the host would.
#pragma once

#include "process/process_runner.hpp"

namespace testsupport {

using process::BackgroundProcess;
using process::Describe;
using process::ProcessOptions;
using process::ProcessResult;
using process::RunProcess;

}  // namespace testsupport

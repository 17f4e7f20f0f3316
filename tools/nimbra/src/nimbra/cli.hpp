#pragma once
// nimbra's command line: built-in commands and the dispatch of plugin commands.

#include <ostream>
#include <string>
#include <vector>

namespace nimbra {

// Runs one command line (without the program name) and returns the exit status; a plugin command
// replaces the process instead of returning.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace nimbra

// nimbra: the least host that runs the platform's command-line plugins (see `nimbra help`).

#include <iostream>
#include <string>
#include <vector>

#include "nimbra/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return nimbra::Run(arguments, std::cout, std::cerr);
}

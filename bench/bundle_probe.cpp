// sdkgen_bundle_probe: what bundling a split definition costs, alone: the same preparation a local
// definition gets before it is sent (the quick scan, the parts read, the bundle written), without
// the process's start, the host's files or the upload. Run under /usr/bin/time -v for its peak
// memory.
//
//   sdkgen_bundle_probe FILE [RUNS]   prepares FILE RUNS times (default 1); prints the bundle's
//                                     size, the parts brought in and the median time in ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/definition/local_definition.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sdkgen_bundle_probe FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::vector<double> times;
  std::size_t size = 0;
  std::size_t parts = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto prepared = plugin::definition::prepareLocalDefinition(argv[1]);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!prepared) {
      std::fprintf(stderr, "%s\n", prepared.error().message.c_str());
      return 1;
    }
    size = prepared->upload.bundled ? prepared->upload.bundled->size() : 0;
    parts = prepared->documents.size();
  }
  std::sort(times.begin(), times.end());
  std::printf("bundle %zu bytes, %zu parts, median %.1f ms (min %.1f, max %.1f)\n", size, parts,
              times[times.size() / 2], times.front(), times.back());
  return 0;
}

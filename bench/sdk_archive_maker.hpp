// A generated SDK archive of a given size and file count, for the download and unzip benchmarks:
// deterministic, deflated like the service's archives, with a folder tree as SDKs have.
#pragma once

#include <cstdint>
#include <string>

namespace sdkgen_bench {

struct ArchiveShape {
  std::string sdkName = "bench";
  std::uint64_t compressedBytes = 150ull << 20;  // aimed at; the result lands close to it
  int files = 2000;
  int folders = 40;
};

struct ArchiveFacts {
  std::uint64_t archiveBytes = 0;
  std::uint64_t unpackedBytes = 0;
  int entries = 0;  // files and folders
};

// Writes the archive to `path`. The file contents are text over a 64-character alphabet, which
// deflate shrinks to about three quarters: inflating costs what it costs for real sources, and
// the unpacked tree stays near 1.35 times the archive. Throws std::runtime_error on failure.
ArchiveFacts WriteSdkArchive(const std::string& path, const ArchiveShape& shape);

}  // namespace sdkgen_bench

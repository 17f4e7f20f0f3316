// sdkgen_download_archive [MB]: downloads an archive of MB megabytes (default 200) from an
// in-process loopback server through sdkGen::DownloadSDK into a temporary directory, checks its
// size, and prints the time taken and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/http/http.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const std::uint64_t size = megabytes * 1024 * 1024;
  if (auto init = kit::http::Initialize(); !init) {
    std::fprintf(stderr, "%s\n", init.error().message.c_str());
    return 1;
  }

  testsupport::LoopbackServer server;
  server.On("GET", "/sdk.zip", testsupport::Answer::Generated(size));
  const testsupport::TempDir scratch;
  const std::string& directory = scratch.Path();

  plugin::models::SdkGenResponse job;
  job.Job.URL = server.Url("/sdk.zip");
  plugin::api::sdkGen client(server.Url());
  const auto start = std::chrono::steady_clock::now();
  const auto path = client.DownloadSDK(job, directory, "bench", "Bearer bench");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int status = 0;
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().message.c_str());
    status = 1;
  } else if (std::filesystem::file_size(*path) != size) {
    std::fprintf(stderr, "wrong size: %ju\n", static_cast<std::uintmax_t>(std::filesystem::file_size(*path)));
    status = 1;
  }

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("downloaded %ju MB in %.2f s; peak resident memory %ld KB\n", static_cast<std::uintmax_t>(megabytes),
              seconds, usage.ru_maxrss);
  return status;
}

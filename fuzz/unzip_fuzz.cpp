// Unpacking a downloaded SDK archive, on any bytes as the archive. Each run gets a fresh target
// laid out as a hostile or unlucky one can be:
//
//   <run>/target/petstore.zip   the bytes, where generate leaves the download
//   <run>/target/escape         a symbolic link to <run>/outside (empty)
//   <run>/target/petstore       the folder to replace, here a symbolic link to <run>/outside2
//   <run>/outside2/marker       a file that must not change
//
// Whatever the archive holds and whether unpacking succeeds: nothing is written outside the
// target (neither beside it nor through a link), the archive is kept as it was, no symbolic link
// is created, and nothing written carries permission bits beyond 0777.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "plugin/archive/unzip.hpp"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void CheckTarget(const fs::path& target) {
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(target);
    if (it->is_symlink()) {
      FUZZ_CHECK(relative == "escape" || relative == "petstore", "unpacking created a symbolic link");
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0, "an unpacked path vanished");
    FUZZ_CHECK((info.st_mode & 07000) == 0, "an unpacked path has set-id or sticky bits");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  static std::uint64_t runs = 0;
  const fs::path run = scratch.path() / std::to_string(runs++);
  const fs::path target = run / "target";
  fs::create_directories(target);
  fs::create_directory(run / "outside");
  fs::create_directory(run / "outside2");
  fuzz::WriteFile(run / "outside2" / "marker", "the user's file");
  fs::create_directory_symlink("../outside", target / "escape");
  fs::create_directory_symlink("../outside2", target / "petstore");
  const fs::path archive = target / "petstore.zip";
  const std::string_view bytes = fuzz::AsText(data, size);
  fuzz::WriteFile(archive, bytes);

  const auto unpacked = plugin::archive::unzip(archive.string(), target.string(),
                                                      *plugin::archive::SdkName::Check("petstore"));
  if (!unpacked) FUZZ_CHECK(!unpacked.error().message.empty(), "an unzip error without a text");

  FUZZ_CHECK((Names(run) == std::set<std::string>{"target", "outside", "outside2"}),
             "unpacking wrote beside the target");
  FUZZ_CHECK(fs::is_empty(run / "outside"), "unpacking wrote through a symbolic link");
  FUZZ_CHECK(Names(run / "outside2") == std::set<std::string>{"marker"} &&
                 fuzz::ReadFile(run / "outside2" / "marker") == "the user's file",
             "unpacking changed what the replaced link pointed to");
  FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(archive)) && fuzz::ReadFile(archive) == bytes,
             "the archive was not kept as it was");
  CheckTarget(target);

  fs::remove_all(run);
  return 0;
}

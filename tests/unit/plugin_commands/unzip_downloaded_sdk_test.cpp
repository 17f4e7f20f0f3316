// generate's unpacking step: a failure carries unzip's own reason behind the one message shown.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/commands/generate.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/error.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_builder.hpp"

namespace plugin::commands {
namespace {

using testsupport::BuildZip;
using testsupport::TempDir;
using testsupport::ZipEntry;

// The one message every unpack failure shows. The test compares it exactly, so any rewording on
// the generate side breaks each case below.
constexpr const char* kShown = "The SDK was successfully generated, but there was an error unzipping the archived file";

// Unpacks an archive of `entries` into a fresh target folder as generate does.
support::Status unpack(const TempDir& dir, const std::vector<ZipEntry>& entries) {
  dir.WriteFile("petstore.zip", BuildZip(entries));
  // kept.txt stands beside where the SDK folder goes. Every failing case checks that it is still
  // there, so a step that empties the whole target before the checks would be caught.
  dir.WriteFile("out/kept.txt", "");
  const support::UniqueFd archive(::open((dir / "petstore.zip").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(archive.Valid());
  std::optional<support::Error> leftover;
  // The optional returned by Check is dereferenced unchecked, so "petstore" must pass the name
  // check. The leftover slot is passed in but never read here.
  return unzipDownloadedSdk(archive.Get(), dir / "out", *archive::SdkName::Check("petstore"), &leftover);
}

TEST(UnzipDownloadedSdk, AFailureShowsOneMessageAndKeepsUnzipsReason) {
  // The English locale is set first so the message can be compared with kShown. ASSERT stops the
  // test before any case runs under another language.
  ASSERT_TRUE(i18n::UseLocale("en_US").has_value());
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string reason;  // unzip's own words, in the error's detail
  } cases[] = {
      {"an entry that climbs out",
       {ZipEntry::File("petstore/api.swift", "x"), ZipEntry::File("petstore/../../escape.txt", "x")},
       "leaves the target directory"},
      {"a name too long", {ZipEntry::File("petstore/" + std::string(150, 'n'), "x")}, "name is too long"},
      {"no file at all", {ZipEntry::Directory("petstore/")}, "the archive holds no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so an out/petstore left by one case cannot satisfy or spoil
    // the next.
    const TempDir dir;
    const auto unpacked = unpack(dir, c.entries);
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().message, kShown);
    // The detail is searched, not compared, because unzip's words may sit inside longer text. On a
    // mismatch the whole detail is printed.
    EXPECT_NE(unpacked.error().detail.find(c.reason), std::string::npos) << unpacked.error().detail;
    EXPECT_FALSE(dir.Exists("out/petstore"));
    EXPECT_TRUE(dir.Exists("out/kept.txt"));
  }
}

TEST(UnzipDownloadedSdk, ASoundArchiveIsUnpacked) {
  const TempDir dir;
  const auto unpacked = unpack(dir, {ZipEntry::File("petstore/api.swift", "struct Api {}")});
  // On failure the message is printed. It is read only after has_value() is false, so it is never
  // read from a success.
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
  EXPECT_EQ(dir.ReadFile("out/petstore/api.swift"), "struct Api {}");
}

}  // namespace
}  // namespace plugin::commands

// Writing checked entries into the new SDK folder, below the whole-archive checks of unzip: what
// the file system alone can tell.
#include "plugin/archive/unzip_extract.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "plugin/archive/unzip.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_builder.hpp"

namespace {

using plugin::archive::detail::Entry;
using plugin::archive::detail::LoadZip;
using plugin::archive::detail::WriteEntries;
using testsupport::BuildZip;
using testsupport::TempDir;
using testsupport::ZipEntry;

// An entry of the archive as the whole-archive check describes it, stored, at `path`.
Entry storedEntry(zip_uint64_t index, const std::string& name, const std::string& path, const std::string& data) {
  Entry entry;
  entry.index = index;
  entry.name = name;
  entry.path = path;
  entry.size = data.size();
  entry.compressedSize = data.size();
  entry.crc = testsupport::Crc32(data);
  entry.method = ZIP_CM_STORE;
  entry.mode = 0644;
  return entry;
}

// README.md and readme.md differ for the whole-archive check, but on a file system that folds case
// (macOS, Windows, a case-folding folder on Linux) both name one file, and two workers would fill
// it, each passing its own size and CRC check. The file system here tells them apart, so the two
// entries are given the one path that such a file system makes of them: the writing must refuse
// the second as the clash it is.
TEST(WriteEntries, TwoEntriesThatLandOnOneFileAreRefused) {
  const auto api = LoadZip();
  ASSERT_TRUE(api) << api.error().message;
  const auto& zip = **api;
  TempDir dir;
  dir.WriteFile("petstore.zip", BuildZip({ZipEntry::File("petstore/README.md", "# Upper\n"),
                                         ZipEntry::File("petstore/readme.md", "# lower\n")}));
  int openError = 0;
  const std::unique_ptr<zip_t, void (*)(zip_t*)> archive(
      zip.fdopen(::open((dir / "petstore.zip").c_str(), O_RDONLY | O_CLOEXEC), 0, &openError), zip.discard);
  ASSERT_NE(archive, nullptr) << openError;
  ASSERT_EQ(::mkdir((dir / "staging").c_str(), 0755), 0);
  const support::UniqueFd folder(::open((dir / "staging").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  const std::vector<Entry> entries = {storedEntry(0, "petstore/README.md", "petstore/README.md", "# Upper\n"),
                                      storedEntry(1, "petstore/readme.md", "petstore/README.md", "# lower\n")};
  const auto written = WriteEntries(zip, archive.get(), folder.Get(), entries);
  ASSERT_FALSE(written) << "both entries were written into one file: " << dir.ReadFile("staging/README.md");
  EXPECT_EQ(written.error().code, EEXIST);
  EXPECT_EQ(written.error().message, "archive entries clash at \"petstore/readme.md\"");
}

// Files their owner may not read (0200, 0) cannot be opened again for their sync: they are synced
// through the descriptor they were written with, and past a few dozen such files each at once.
TEST(WriteEntries, FilesTheirOwnerMayNotReadAreSyncedAllTheSame) {
  TempDir dir;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 70; ++i) entries.push_back(ZipEntry::File("petstore/w" + std::to_string(i), "w", 0100200));
  entries.push_back(ZipEntry::File("petstore/none", "n", 0100000));
  entries.push_back(ZipEntry::File("petstore/readable", "r", 0100644));
  dir.WriteFile("petstore.zip", BuildZip(entries));
  const auto result = plugin::archive::unzip(dir / "petstore.zip", dir.Path(), *plugin::archive::SdkName::Check("petstore"));
  ASSERT_TRUE(result) << result.error().message;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "petstore/w69").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0200u);
  ASSERT_EQ(::stat((dir / "petstore/none").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0u);
  EXPECT_EQ(dir.ReadFile("petstore/readable"), "r");
}

}  // namespace

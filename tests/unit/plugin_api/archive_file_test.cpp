// The downloaded archive's file: written beside its name, handed back open, and removed only
// while the name still holds it.
#include "plugin/api/archive_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using plugin::api::StoredArchive;
using plugin::api::detail::ArchiveFile;
using testsupport::TempDir;

std::set<std::string> names(const std::string& directory) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) found.insert(entry.path().filename().string());
  return found;
}

std::string readAll(int fd) {
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
  return content;
}

TEST(ArchiveFile, CommittedFileIsHandedBackOpenAndAnAbandonedOneLeavesNothing) {
  TempDir dir;
  const std::string path = dir.Path() + "/petstore.zip";
  {
    ArchiveFile archive(path);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(archive.Write("PK first"));
    EXPECT_EQ(names(dir.Path()).size(), 1u);  // the temporary file only
  }
  EXPECT_TRUE(names(dir.Path()).empty());

  ArchiveFile archive(path);
  ASSERT_TRUE(archive.Open());
  ASSERT_TRUE(archive.Write("PK "));
  ASSERT_TRUE(archive.Write("second"));
  ASSERT_TRUE(archive.Commit());
  const StoredArchive stored{path, archive.TakeFile()};
  ASSERT_TRUE(stored.file.Valid());
  EXPECT_EQ(names(dir.Path()), std::set<std::string>{"petstore.zip"});
  EXPECT_EQ(readAll(stored.file.Get()), "PK second");
  EXPECT_EQ(dir.ReadFile("petstore.zip"), "PK second");
}

TEST(ArchiveFile, BytesArriveWholeWhateverThePiecesAndTheirBoundaries) {
  // Pieces as curl hands them (16 KiB), odd ones that straddle the file's own write boundaries,
  // and, with large pieces, enough bytes (9 MiB) for write-back to start before the commit.
  const std::size_t sizes[] = {0, 1, 16 * 1024, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 1000003};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    ArchiveFile archive(dir.Path() + "/petstore.zip");
    ASSERT_TRUE(archive.Open());
    std::string expected;
    const std::size_t total = size < 1024 ? 300 * 1024 : 9u * 1024 * 1024;
    for (std::size_t round = 0; expected.size() < total && (size > 0 || round == 0); ++round) {
      std::string piece(size, '\0');
      for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (expected.size() + i) % 23);
      ASSERT_TRUE(archive.Write(piece));
      expected += piece;
    }
    ASSERT_TRUE(archive.Commit());
    const support::UniqueFd file = archive.TakeFile();
    EXPECT_TRUE(readAll(file.Get()) == expected);  // not EXPECT_EQ: a failure would print 9 MiB
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/petstore.zip"), expected.size());
  }
}

TEST(StoredArchive, RemovedOnlyWhileTheNameStillHoldsIt) {
  TempDir dir;
  const std::string path = dir.Path() + "/petstore.zip";
  const auto store = [&](const std::string& content) {
    ArchiveFile archive(path);
    EXPECT_TRUE(archive.Open());
    EXPECT_TRUE(archive.Write(content));
    EXPECT_TRUE(archive.Commit());
    return StoredArchive{path, archive.TakeFile()};
  };
  const StoredArchive mine = store("mine");
  const StoredArchive theirs = store("theirs");  // another run's download replaced it

  EXPECT_FALSE(mine.RemoveIfUnchanged());
  EXPECT_EQ(dir.ReadFile("petstore.zip"), "theirs");
  EXPECT_EQ(readAll(mine.file.Get()), "mine");  // still readable through the open file
  EXPECT_TRUE(theirs.RemoveIfUnchanged());
  EXPECT_FALSE(dir.Exists("petstore.zip"));
  EXPECT_FALSE(theirs.RemoveIfUnchanged());
}

}  // namespace

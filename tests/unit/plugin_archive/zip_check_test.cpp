// Telling a whole ZIP archive from a broken download by its structure: sound archives in their
// usual forms pass, and each way a body can be cut, padded or lie about its table is named.
#include "plugin/archive/zip_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_builder.hpp"

namespace {

using testsupport::BuildZip;
using testsupport::ZipEntry;

// A classic end record with no comment fills the last 22 bytes of the archive. The offsets added
// to `end` below are fields of that record: 4 is the disk number, 8 and 10 are the entry counts,
// 12 is the table size, 16 is the table offset and 20 is the comment length.
constexpr std::size_t kEndSize = 22;

// Overwrites two bytes in place, low byte first, so `at + 1` must already lie inside `bytes`.
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
// Builds a new field of `size` bytes, low byte first; for example, `le(45, 2)` gives the bytes
// 0x2D 0x00.
std::string le(std::uint64_t value, int size) {
  std::string out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
// Reads four bytes, low byte first, starting from the highest byte so that each shift moves the
// earlier bytes up into place.
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The archive with its end record in the ZIP64 form: the true figures in a ZIP64 end record and
// its locator, the classic record holding only "see ZIP64" values.
std::string asZip64(std::string zip) {
  // Assumes the input has no archive comment, so that its classic record is exactly the last 22
  // bytes.
  const std::size_t end = zip.size() - kEndSize;
  const std::uint16_t entries = static_cast<std::uint16_t>(static_cast<unsigned char>(zip[end + 10]) |
                                                           static_cast<unsigned char>(zip[end + 11]) << 8);
  const std::uint32_t size = get32(zip, end + 12);
  const std::uint32_t offset = get32(zip, end + 16);
  // Signature, then 44 as the size of the rest of the 56-byte record, version 45 twice, disk
  // numbers 0, both entry counts, table size and table offset, each widened to the ZIP64 field
  // width.
  std::string record = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                       le(entries, 8) + le(entries, 8) + le(size, 8) + le(offset, 8);
  // The locator gives disk 0, the offset of the ZIP64 record and 1 disk in total. That offset is
  // `end` because the record is placed where the classic record began.
  const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(end, 8) + le(1, 4);
  std::string classic = zip.substr(end);
  // These all-ones counts, size and offset tell a reader to take the real figures from the ZIP64
  // record.
  put16(classic, 8, 0xFFFF);
  put16(classic, 10, 0xFFFF);
  put32(classic, 12, 0xFFFFFFFF);
  put32(classic, 16, 0xFFFFFFFF);
  // The 20-byte locator sits directly before the classic record, which is where the broken-locator
  // case below expects it.
  return zip.substr(0, end) + record + locator + classic;
}

TEST(CheckZipArchive, WholeArchivesPassAndEachBreakIsNamed) {
  const std::string sound = BuildZip({ZipEntry::Directory("petstore/"), ZipEntry::File("petstore/a.txt", "a"),
                                      ZipEntry::File("petstore/b.txt", std::string(5000, 'b'))});
  // Offsets taken from this archive stay valid in the cases that edit a copy of it without
  // changing its length.
  const std::size_t end = sound.size() - kEndSize;
  const std::uint32_t tableAt = get32(sound, end + 16);
  const struct {
    const char* what;
    std::function<std::string()> make;
    std::string error;  // "" for a whole archive
  } cases[] = {
      {"sound", [&] { return sound; }, ""},
      {"with a comment", [&] {
         std::string zip = sound + "a comment";
         // The comment-length field is set to 9, the length of "a comment", so the record still
         // accounts for every trailing byte.
         put16(zip, end + 20, 9);
         return zip;
       }, ""},
      {"ZIP64 end records", [&] { return asZip64(sound); }, ""},
      {"no entries at all", [] { return BuildZip({}); }, ""},
      {"empty file", [] { return std::string(); }, "it is too short to be a ZIP archive"},
      {"one byte short", [&] { return sound.substr(0, sound.size() - 1); }, "it has no ZIP end record at its end"},
      {"cut in half", [&] { return sound.substr(0, sound.size() / 2); }, "it has no ZIP end record at its end"},
      {"a byte after the end record", [&] { return sound + "x"; }, "it has no ZIP end record at its end"},
      {"bytes before the archive", [&] { return "prefix" + sound; },
       "its table of entries does not end where its end record begins"},
      {"one entry more counted", [&] {
         std::string zip = sound;
         // The archive holds three entries, one directory and two files, so this claims one more
         // than the table has.
         put16(zip, end + 8, 4);
         put16(zip, end + 10, 4);
         return zip;
       }, "its table of entries holds fewer entries than it counts"},
      {"one entry fewer counted", [&] {
         std::string zip = sound;
         put16(zip, end + 8, 2);
         put16(zip, end + 10, 2);
         return zip;
       }, "its table of entries holds more entries than it counts"},
      {"an entry pointing into the table", [&] {
         std::string zip = sound;
         // Offset 42 of a table entry holds where its local header starts; pointing the first
         // entry at the table itself puts it past the table's start.
         put32(zip, tableAt + 42, tableAt);
         return zip;
       }, "entry 1 of its table of entries points past the start of the table"},
      {"a broken entry", [&] {
         std::string zip = sound;
         // Spoiling the first signature byte of the first table entry leaves that entry
         // unreadable.
         zip[tableAt] = 'X';
         return zip;
       }, "entry 1 of its table of entries is broken"},
      {"ZIP64 locator pointing elsewhere", [&] {
         std::string zip = asZip64(sound);
         // The locator starts 20 bytes before the classic record, and its ZIP64-record offset is
         // at +8; writing 1 there points it at byte 1.
         put32(zip, zip.size() - kEndSize - 20 + 8, 1);
         return zip;
       }, "its ZIP64 end record is missing or misplaced"},
      {"several disks", [&] {
         std::string zip = sound;
         // A disk number other than 0 marks an archive split across disks.
         put16(zip, end + 4, 1);
         return zip;
       }, "it spans several disks"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.WriteFile("archive.zip", c.make());
    // Each case reopens the file so that the check reads the bytes just written.
    const support::UniqueFd fd(::open((dir / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    const auto checked = plugin::archive::CheckZipArchive(fd.Get());
    // An empty expected message means the archive must pass; the streamed message is built only if
    // the check fails.
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      // This is an ASSERT so that `error()` is never read from a result that succeeded.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST(CheckZipArchive, ALargeTableIsWalkedWhole) {
  // More entries than one read of the table holds, the last one broken.
  std::vector<ZipEntry> entries;
  // With 8000 entries the table runs to roughly half a megabyte.
  for (int i = 0; i < 8000; ++i) entries.push_back(ZipEntry::File("petstore/f" + std::to_string(i) + ".kt", "x"));
  std::string zip = BuildZip(entries);
  testsupport::TempDir dir;
  dir.WriteFile("archive.zip", zip);
  {
    const support::UniqueFd fd(::open((dir / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(plugin::archive::CheckZipArchive(fd.Get()));
  }
  const std::size_t end = zip.size() - kEndSize;
  // Searching back from the end record for the table-entry signature finds the last entry of the
  // table.
  const std::size_t lastEntry = zip.rfind(std::string("PK\x01\x02", 4), end);
  // One byte past the table's start: entries are counted from 1, so the failure names entry 8000.
  put32(zip, lastEntry + 42, get32(zip, end + 16) + 1);
  dir.WriteFile("archive.zip", zip);
  const support::UniqueFd fd(::open((dir / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC));
  const auto checked = plugin::archive::CheckZipArchive(fd.Get());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "entry 8000 of its table of entries points past the start of the table");
}

}  // namespace

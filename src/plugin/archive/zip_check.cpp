/*
 * Checks that a file is a complete ZIP archive by reading only its end and its table of entries.
 * ReadEnd finds the end record within the last 22 bytes plus the longest possible comment, and
 * follows a ZIP64 locator when one sits just before it. CheckZipArchive then walks the table entry
 * by entry, reading ZIP64 extra fields wherever a 32-bit field is all ones, and requires the walk
 * to stop exactly where the end record begins. All reads go through one Reader, whose buffer holds
 * a window of the file, so consecutive entries mostly cost no new read.
 */
#include "plugin/archive/zip_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace plugin::archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kWindow = 256 * 1024;  // the table is read in pieces of this size

// These read little-endian numbers, as ZIP stores them; p must point at enough readable bytes.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

std::unexpected<support::Error> Broken(const std::string& why) { return support::Fail(why); }

// Reads the file through a window, so that walking a table of thousands of entries costs a read
// per window, not per entry.
class Reader {
 public:
  // The buffer is sized for the largest n that At accepts, so one refill covers any request.
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kWindow + 2 * kMaxComment) {}

  std::uint64_t Size() const { return size_; }

  // The `n` bytes at `offset` (n at most kWindow + 2 * kMaxComment), or an error: a read error,
  // or bytes beyond the end of the file.
  support::Expected<const unsigned char*> At(std::uint64_t offset, std::size_t n) {
    // Written as a subtraction so that offset + n cannot overflow. With a 100-byte file, offset 90
    // and n 20 fail, because 20 > 10.
    if (offset > size_ || n > size_ - offset) return Broken("it ends before a record it points to");
    // A request inside the buffer reuses it. Otherwise the buffer refills from offset, taking a
    // whole buffer or up to the file's end, so the entries that follow are likely already loaded.
    if (offset < start_ || offset + n > start_ + length_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - offset));
      std::size_t got = 0;
      while (got < want) {
        // pread leaves the descriptor's offset alone. Short reads loop, and a zero read means the
        // file ended before its stat size.
        const ssize_t r = ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return support::FailOs("read", errno);
        if (r == 0) return Broken("it ends before a record it points to");
        got += static_cast<std::size_t>(r);
      }
      start_ = offset;
      length_ = got;
    }
    // The pointer stays valid only until the next At call, which may overwrite the buffer.
    return buffer_.data() + (offset - start_);
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;  // of the table of entries
  std::uint64_t size = 0;
  std::uint64_t end = 0;     // where the end record(s) begin: the table must end there
};

// The end record: the last one in the file whose comment reaches exactly to the file's end.
support::Expected<Directory> ReadEnd(Reader& reader) {
  const std::uint64_t size = reader.Size();
  if (size < kEndSize) return Broken("it is too short to be a ZIP archive");
  // The record is 22 bytes and its comment at most 65535 bytes, so it lies within the last
  // min(size, 65557) bytes.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  const std::uint64_t tailStart = size - tail;
  auto bytes = reader.At(tailStart, tail);
  if (!bytes) return std::unexpected(bytes.error());
  const unsigned char* data = *bytes;
  std::optional<std::size_t> found;
  // Scans backwards from the last place a 22-byte record fits, so the latest candidate wins. The
  // comment length must also reach exactly to the end, which rejects a signature that merely
  // appears inside a comment. For example, in a 100-byte file with no comment, the record starts
  // at 78, and 78 + 22 + 0 == 100.
  for (std::size_t at = tail - kEndSize + 1; at-- > 0;) {
    if (le32(data + at) == kEndSignature && at + kEndSize + le16(data + at + 20) == tail) {
      found = at;
      break;
    }
  }
  if (!found) return Broken("it has no ZIP end record at its end");
  const unsigned char* end = data + *found;
  Directory directory;
  directory.end = tailStart + *found;
  // These 16- and 32-bit figures are final unless a ZIP64 record replaces them below.
  directory.entries = le16(end + 10);
  directory.size = le32(end + 12);
  directory.offset = le32(end + 16);
  // Both disk fields must be zero and the two entry counts equal, as in a single-file archive.
  const bool oneDisk = le16(end + 4) == 0 && le16(end + 6) == 0 && le16(end + 8) == le16(end + 10);

  // A ZIP64 archive keeps the true figures in a record of its own, found through a locator just
  // before the end record.
  if (directory.end < kZip64LocatorSize) {
    if (!oneDisk) return Broken("it spans several disks");
    return directory;
  }
  const std::uint64_t locatorAt = directory.end - kZip64LocatorSize;
  auto locator = reader.At(locatorAt, kZip64LocatorSize);
  if (!locator) return std::unexpected(locator.error());
  // With no locator signature, the one-disk test from the end record applies.
  if (le32(*locator) != kZip64LocatorSignature) {
    if (!oneDisk) return Broken("it spans several disks");
    return directory;
  }
  const std::uint64_t zip64At = le64(*locator + 8);
  // The locator must name disk 0 and at most one disk in total, and its record must lie wholly
  // before the locator.
  if (le32(*locator + 4) != 0 || le32(*locator + 16) > 1 || zip64At > locatorAt ||
      locatorAt - zip64At < kZip64EndSize) {
    return Broken("its ZIP64 end record is missing or misplaced");
  }
  auto zip64 = reader.At(zip64At, kZip64EndSize);
  if (!zip64) return std::unexpected(zip64.error());
  const unsigned char* record = *zip64;
  // The record's size field counts the bytes after its first 12, so it must reach exactly to the
  // locator. For example, a 56-byte record directly before the locator stores 44.
  if (le32(record) != kZip64EndSignature || le64(record + 4) != locatorAt - zip64At - 12) {
    return Broken("its ZIP64 end record is missing or misplaced");
  }
  // Both disk numbers must be zero and the two 64-bit entry counts equal.
  if (le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32)) {
    return Broken("it spans several disks");
  }
  // From here on, the table must end where the ZIP64 record begins, not at the classic end record.
  directory.end = zip64At;
  directory.entries = le64(record + 32);
  directory.size = le64(record + 40);
  directory.offset = le64(record + 48);
  return directory;
}

// The figures that a ZIP64 entry keeps in its extra field: each one whose 32-bit field is all
// ones, in this order.
bool ReadZip64Extra(const unsigned char* extra, std::size_t length, std::uint64_t& compressed,
                    std::uint64_t& localOffset, bool needUncompressed, bool needCompressed, bool needOffset) {
  // Walks blocks made of a 4-byte header plus data. A block claiming more bytes than remain makes
  // the entry broken.
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::uint16_t id = le16(extra + at);
    const std::uint16_t size = le16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (id == kZip64ExtraId) {
      const unsigned char* field = extra + at + 4;
      std::size_t used = 0;
      // Each needed figure takes the next 8 bytes. The uncompressed size is read past but not
      // kept, since only the compressed size and the offset are checked.
      const auto take = [&](bool needed, std::uint64_t* into) {
        if (!needed) return true;
        if (used + 8 > size) return false;
        if (into != nullptr) *into = le64(field + used);
        used += 8;
        return true;
      };
      return take(needUncompressed, nullptr) && take(needCompressed, &compressed) && take(needOffset, &localOffset);
    }
    at += 4 + size;
  }
  // There is no ZIP64 block, although a field required one.
  return false;
}

}  // namespace

support::Status CheckZipArchive(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return support::FailOs("stat", errno);
  Reader reader(fd, static_cast<std::uint64_t>(info.st_size));
  const auto directory = ReadEnd(reader);
  if (!directory) return std::unexpected(directory.error());
  // For example, a table at 1000 with the end record at 1500 must have size 500.
  if (directory->offset > directory->end || directory->size != directory->end - directory->offset) {
    return Broken("its table of entries does not end where its end record begins");
  }

  std::uint64_t at = directory->offset;
  for (std::uint64_t index = 0; index < directory->entries; ++index) {
    const std::string which = "entry " + std::to_string(index + 1) + " of its table of entries";
    // This guard comes before each read, so a count larger than the table fails here instead of
    // reading the end record as an entry.
    if (directory->end - at < kEntrySize) return Broken("its table of entries holds fewer entries than it counts");
    auto bytes = reader.At(at, kEntrySize);
    if (!bytes) return std::unexpected(bytes.error());
    const unsigned char* entry = *bytes;
    if (le32(entry) != kEntrySignature) return Broken(which + " is broken");
    std::uint64_t compressed = le32(entry + 20);
    const std::uint32_t uncompressed = le32(entry + 24);
    const std::size_t nameLength = le16(entry + 28);
    const std::size_t extraLength = le16(entry + 30);
    const std::size_t commentLength = le16(entry + 32);
    std::uint64_t localOffset = le32(entry + 42);
    // The next entry starts right after this one's name, extra field and comment.
    const std::uint64_t length = kEntrySize + nameLength + extraLength + commentLength;
    if (directory->end - at < length) return Broken(which + " runs past the table's end");
    // A field of all ones means that the true value lies in the ZIP64 extra field.
    const bool needUncompressed = uncompressed == 0xFFFFFFFF;
    const bool needCompressed = compressed == 0xFFFFFFFF;
    const bool needOffset = localOffset == 0xFFFFFFFF;
    if (needUncompressed || needCompressed || needOffset) {
      auto extra = reader.At(at + kEntrySize + nameLength, extraLength);
      if (!extra) return std::unexpected(extra.error());
      if (!ReadZip64Extra(*extra, extraLength, compressed, localOffset, needUncompressed, needCompressed, needOffset)) {
        return Broken(which + " is broken");
      }
    }
    // The entry's header and data lie before the table.
    if (localOffset > directory->offset || directory->offset - localOffset < kLocalHeaderSize ||
        directory->offset - localOffset - kLocalHeaderSize < compressed) {
      // For example, with the table at 1000, an entry at 900 may hold at most 70 compressed bytes
      // after its 30-byte header.
      return Broken(which + " points past the start of the table");
    }
    at += length;
  }
  // Bytes left before the end record mean that the count was too small.
  if (at != directory->end) return Broken("its table of entries holds more entries than it counts");
  return {};
}

}  // namespace plugin::archive

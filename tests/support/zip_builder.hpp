// Builds ZIP archives byte by byte for tests, including archives no sound tool would write
// (climbing names, symbolic links, devices, encrypted or wrongly sized entries).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The CRC-32 a ZIP entry records for these bytes.
std::uint32_t Crc32(const std::string& data);

struct ZipEntry {
  std::string name;
  std::string data;                           // as stored in the archive
  std::uint32_t unixMode = 0100644;           // type and permission bits; 0 records none
  std::uint8_t system = 3;                    // 3 Unix, 0 MS-DOS
  std::uint16_t method = 0;                   // 0 stored, 8 deflated (data already compressed)
  std::uint16_t flags = 0;                    // bit 0: encrypted
  std::optional<std::uint32_t> size;          // uncompressed size; default data's size
  std::optional<std::uint32_t> crc;           // default CRC-32 of data
  std::uint32_t dosAttributes = 0;

  static ZipEntry File(std::string name, std::string data, std::uint32_t mode = 0100644) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.unixMode = mode;
    return e;
  }
  static ZipEntry Directory(std::string name, std::uint32_t mode = 040755) {
    ZipEntry e;
    e.name = std::move(name);
    e.unixMode = mode;
    return e;
  }
};

// A deflated entry of `mebibytes` MiB of zero bytes, built without compressing them all: one
// MiB compressed from a fresh stream and flushed to a byte boundary decodes the same wherever it
// stands, so it is repeated, and a final empty block ends the stream. For archives that take
// long to unpack while staying small.
ZipEntry ZerosEntry(std::string name, std::uint32_t mebibytes);

// Writes an archive entry by entry to `sink` (for archives too large to hold whole): each entry's
// local header and data as it is added, the central directory and its end record on Finish.
// Offsets are 32-bit: no ZIP64.
class ZipWriter {
 public:
  explicit ZipWriter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void Add(const ZipEntry& entry);
  void Finish();
  // Bytes written so far.
  std::uint64_t Offset() const { return offset_; }

 private:
  void Out(const std::string& bytes);
  std::function<void(const std::string&)> sink_;
  std::string central_;
  std::uint64_t offset_ = 0;
  std::uint32_t entries_ = 0;
};

// The whole archive: local headers and data, the central directory and its end record.
std::string BuildZip(const std::vector<ZipEntry>& entries);

}  // namespace testsupport

/*
 * Writes ZIP archives field by field so a test can set any header value. ZipWriter::Add sends an
 * entry's local header and data to the sink at once, appends its central directory record to
 * central_, and records the offset where the local header began. Finish then writes that directory
 * and the end record, so every Add must come before it. Crc32 fills in checksums an entry leaves
 * unset, ZerosEntry builds a large deflated entry cheaply, and BuildZip collects a whole archive
 * in memory.
 */
#include "zip_builder.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace testsupport {

std::uint32_t Crc32(const std::string& data) {
  // The table is computed once, on the first call; a function-local static is initialized only
  // once even across threads.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  // Each byte picks a table entry by the running value's low byte. The register starts as all ones
  // and is inverted at the end.
  for (const unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

ZipEntry ZerosEntry(std::string name, std::uint32_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or trailer, which is the form ZIP
  // entries store.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string block(deflateBound(&stream, zeros.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(block.data());
  stream.avail_out = static_cast<uInt>(block.size());
  const int flushed = deflate(&stream, Z_FULL_FLUSH);
  block.resize(stream.total_out);
  deflateEnd(&stream);
  if (flushed != Z_OK || stream.avail_in != 0) throw std::runtime_error("deflate");

  ZipEntry entry;
  entry.name = std::move(name);
  entry.method = 8;
  // The checksum covers every uncompressed byte, one MiB per pass, so the recorded CRC matches
  // what the entry inflates to.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::uint32_t i = 0; i < mebibytes; ++i) {
    entry.data += block;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  }
  entry.data += std::string("\x03\x00", 2);  // final fixed-Huffman block holding only its end
  entry.size = mebibytes << 20;
  entry.crc = static_cast<std::uint32_t>(crc);
  return entry;
}

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

void ZipWriter::Out(const std::string& bytes) {
  sink_(bytes);
  offset_ += bytes.size();
}

void ZipWriter::Add(const ZipEntry& e) {
  // Refuses an entry that would bring the written bytes near 2^32, so the 32-bit casts of offset_
  // below keep their value.
  if (offset_ + e.data.size() + e.name.size() + 64 > 0xFFFFFFF0ull) throw std::runtime_error("archive too large");
  const auto offset = static_cast<std::uint32_t>(offset_);
  const std::uint32_t crc = e.crc.value_or(Crc32(e.data));
  const auto compressed = static_cast<std::uint32_t>(e.data.size());
  // An explicit size lets a test record an uncompressed size that differs from the data, as
  // ZerosEntry does.
  const std::uint32_t size = e.size.value_or(compressed);
  const auto nameLength = static_cast<std::uint32_t>(e.name.size());
  std::string local;
  Put32(local, 0x04034b50);
  Put16(local, 20);
  Put16(local, e.flags);
  Put16(local, e.method);
  Put16(local, 0);       // time
  Put16(local, 0x21);    // date: 1980-01-01
  Put32(local, crc);
  Put32(local, compressed);
  Put32(local, size);
  Put16(local, nameLength);
  Put16(local, 0);
  local += e.name;
  Out(local);
  Out(e.data);

  Put32(central_, 0x02014b50);
  Put16(central_, static_cast<std::uint32_t>(e.system) << 8 | 20);
  Put16(central_, 20);
  Put16(central_, e.flags);
  Put16(central_, e.method);
  Put16(central_, 0);
  Put16(central_, 0x21);
  Put32(central_, crc);
  Put32(central_, compressed);
  Put32(central_, size);
  Put16(central_, nameLength);
  Put16(central_, 0);
  Put16(central_, 0);
  Put16(central_, 0);
  Put16(central_, 0);
  // Unix type and permission bits go in the high 16 bits of the external attributes, and the DOS
  // attributes go in the low 16.
  Put32(central_, e.unixMode << 16 | e.dosAttributes);
  // offset was taken before the local header went out, so it points at that header.
  Put32(central_, offset);
  central_ += e.name;
  ++entries_;
}

void ZipWriter::Finish() {
  const auto centralOffset = static_cast<std::uint32_t>(offset_);
  // The directory moves into this buffer and the end record is appended to it, so one Out call
  // writes both. centralSize is measured before the record is added.
  std::string end = std::move(central_);
  const auto centralSize = static_cast<std::uint32_t>(end.size());
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, entries_);
  Put16(end, entries_);
  Put32(end, centralSize);
  Put32(end, centralOffset);
  Put16(end, 0);
  Out(end);
  // A moved-from string is valid but unspecified, so it is cleared to leave the writer with an
  // empty directory.
  central_.clear();
}

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out;
  ZipWriter writer([&out](const std::string& bytes) { out += bytes; });
  for (const auto& e : entries) writer.Add(e);
  writer.Finish();
  return out;
}

}  // namespace testsupport

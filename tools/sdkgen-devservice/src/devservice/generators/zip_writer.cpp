/*
 * Builds a ZIP archive in memory with libzip and returns its bytes, or a message naming the step
 * that failed. An empty buffer source backs the archive. Entries get a fixed time, a Unix mode and
 * deflate level 9. Only after zip_close has written the archive into the buffer is that buffer
 * reopened and read out. The two unique_ptr deleters free the buffer and discard the archive on
 * every early return.
 */
#include "devservice/generators/zip_writer.hpp"

#include <ctime>
#include <memory>
#include <set>

#include <zip.h>

namespace devservice {
namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// zip_discard drops the archive without writing anything, so an error return leaves no partial
// archive in the buffer.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

// libzip turns a time into the archive's date fields through the local time zone, so the
// fixed moment is taken in local time too: the fields come out the same in every zone.
time_t fixedTimestamp() {
  std::tm fields{};
  fields.tm_year = 2024 - 1900;
  fields.tm_mon = 0;
  fields.tm_mday = 1;
  fields.tm_hour = 12;
  // A value of -1 lets mktime decide whether daylight saving applies on that date.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

std::string archiveError(zip_t* archive, const std::string& what) {
  // zip_strerror reports the archive's last error, so this has to be called straight after the
  // call that failed.
  return what + ": " + zip_strerror(archive);
}

}  // namespace

std::expected<std::string, std::string> BuildZip(const std::vector<GeneratedFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot create the archive buffer: " + message);
  }
  zip_source_keep(buffer.get());  // the archive releases its reference on close; we read it after
  ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("cannot open the archive: " + message);
  }
  zip_error_fini(&error);

  const time_t stamp = fixedTimestamp();
  // Sets both the time and the mode; the Unix mode goes in the high 16 bits of the external
  // attributes, e.g. 0100644 (regular file, rw-r--r--) shifted left by 16.
  auto finish = [&](zip_int64_t index, zip_uint32_t mode) -> bool {
    return zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), stamp, 0) == 0 &&
           zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                            mode << 16) == 0;
  };
  std::set<std::string> folders;
  for (const auto& file : files) {
    // Each slash yields one parent folder, so "Sources/Api/Client.swift" gives "Sources/" and then
    // "Sources/Api/". The set makes sure each folder is added only once across all files.
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
      const std::string folder = file.path.substr(0, slash + 1);
      if (!folders.insert(folder).second) continue;
      const zip_int64_t index = zip_dir_add(archive.get(), folder.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0 || !finish(index, 040755)) return std::unexpected(archiveError(archive.get(), "cannot add " + folder));
    }
    // With freep 0 the source points at file.content without copying it, so files must outlive
    // zip_close, which is when the data is actually read.
    zip_source_t* data = zip_source_buffer(archive.get(), file.content.data(), file.content.size(), 0);
    if (data == nullptr) return std::unexpected(archiveError(archive.get(), "cannot read " + file.path));
    const zip_int64_t index = zip_file_add(archive.get(), file.path.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that zip_file_add refused is still owned here and has to be freed.
      zip_source_free(data);
      return std::unexpected(archiveError(archive.get(), "cannot add " + file.path));
    }
    if (!finish(index, 0100644) ||
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
      return std::unexpected(archiveError(archive.get(), "cannot describe " + file.path));
    }
  }
  if (zip_close(archive.get()) != 0) return std::unexpected(archiveError(archive.get(), "cannot write the archive"));
  (void)archive.release();  // closed: nothing left to discard

  // Reopening the buffer gives read access to the bytes that zip_close committed to it.
  if (zip_source_open(buffer.get()) != 0) return std::unexpected(std::string("cannot reopen the archive buffer"));
  std::string bytes;
  char chunk[16384];
  zip_int64_t count = 0;
  while ((count = zip_source_read(buffer.get(), chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(count));
  zip_source_close(buffer.get());
  // The loop ends at 0 on a clean end of data; a negative count means the read failed partway.
  if (count < 0) return std::unexpected(std::string("cannot read the archive buffer"));
  return bytes;
}

}  // namespace devservice

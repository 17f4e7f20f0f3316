// Filling one file of the new SDK folder from its archive entry: the bytes copied or inflated,
// counted and summed, and held to what the archive records for the entry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/archive/unzip_extract.hpp"
#include "plugin/archive/unzip_sync.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace plugin::archive::detail {

// How an entry's bytes become the file's.
enum class Coding {
  Copy,          // stored
  Inflate,       // deflated, streamed through zlib: memory stays bounded whatever the entry
  InflateWhole,  // deflated and small: inflated whole by libdeflate, twice as fast as the stream
};

// An entry this small, compressed and not, is inflated whole.
inline constexpr std::size_t kWholeBytes = 256 * 1024;

// The entry's path below the folder: its path without the folder's own part.
inline std::string_view BelowFolder(const Entry& entry) {
  const std::size_t slash = entry.path.find('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(entry.path).substr(slash + 1);
}

// The file a worker is filling, one entry after another. Throws std::bad_alloc when its decoders
// cannot be had.
class FileFill {
 public:
  explicit FileFill(FolderSync& sync);
  ~FileFill();
  FileFill(const FileFill&) = delete;
  FileFill& operator=(const FileFill&) = delete;

  // The next entry, to be written into `file` (created empty), which is this object's from now on.
  void Begin(const Entry& entry, support::UniqueFd file, Coding coding);
  // The entry's next bytes as the archive holds them.
  support::Status Feed(const char* data, std::size_t length);
  // Checks the whole file against the record (size, CRC, the end of a deflated stream), starts
  // its write-back, and hands it to the folder's sync.
  support::Status Finish();
  // Closes the file, whatever became of it.
  void Abandon();

 private:
  struct Decoders;
  std::string Quoted() const;
  support::Status Output(const char* data, std::size_t length);

  std::unique_ptr<Decoders> decoders_;  // reset for each entry, kept for the next
  FolderSync& sync_;
  std::unique_ptr<char[]> in_;   // InflateWhole: the compressed bytes so far
  std::size_t inLength_ = 0;
  std::unique_ptr<char[]> out_;
  const Entry* entry_ = nullptr;
  support::UniqueFd file_;
  Coding coding_ = Coding::Copy;
  zip_uint64_t total_ = 0;
  unsigned long crc_ = 0;  // zlib's uLong
  bool fed_ = false;
  bool ended_ = false;
};

}  // namespace plugin::archive::detail

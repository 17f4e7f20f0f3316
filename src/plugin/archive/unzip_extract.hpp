// Writing the checked entries of an SDK archive into the new SDK folder: the archive is read on
// the calling thread while worker threads inflate the entries and write them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plugin/archive/zip_api.hpp"
#include "support/error.hpp"

namespace plugin::archive::detail {

// One entry as it will be written.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;                     // as recorded
  std::string path;  // its place below the target: the name without "." and empty parts; the first
                     // part is the SDK's folder
  bool directory = false;
  zip_uint64_t size = 0;
  zip_uint64_t compressedSize = 0;
  zip_uint32_t crc = 0;
  zip_int32_t method = ZIP_CM_STORE;
  mode_t mode = 0;
};

// Creates the directories and files of `entries` in the folder open as `folderFd`, which stands
// for the first part of every entry's path. The entries must have been checked as a whole: each lies
// below the folder, none clashes with another, none is a link. Directories get 0755, files
// their `mode`, both less the umask; each file's bytes are held to its size and CRC. Files are
// created on the calling thread only, the thread that handles interrupts, so the interrupt's
// clean-up never races the creation of a file; the workers only fill them. A file that already
// stands where an entry goes (two names one file system folds into one) is a clash. On success
// every file and folder written is on disk (unzip_sync.hpp). On failure what was written stays
// for the caller to remove.
support::Status WriteEntries(const ZipApi& zip, zip_t* archive, int folderFd, const std::vector<Entry>& entries);

}  // namespace plugin::archive::detail

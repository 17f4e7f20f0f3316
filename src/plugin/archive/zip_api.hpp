// The libzip functions the unzip step calls, resolved from "libzip.so.4" on first use: libzip
// brings libcrypto with it, which every other run would pay for at start-up.
#pragma once

#include <zip.h>  // types and constants only: libzip is never linked

#include "support/error.hpp"

namespace plugin::archive::detail {

struct ZipApi {
  zip_t* (*fdopen)(int, int, int*);
  void (*discard)(zip_t*);
  const char* (*strerror)(zip_t*);
  void (*errorInitWithCode)(zip_error_t*, int);
  const char* (*errorStrerror)(zip_error_t*);
  void (*errorFini)(zip_error_t*);
  zip_int64_t (*getNumEntries)(zip_t*, zip_flags_t);
  int (*statIndex)(zip_t*, zip_uint64_t, zip_flags_t, zip_stat_t*);
  int (*fileGetExternalAttributes)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*, zip_uint32_t*);
  int (*compressionMethodSupported)(zip_int32_t, int);
  zip_file_t* (*fopenIndex)(zip_t*, zip_uint64_t, zip_flags_t);
  zip_int64_t (*fread)(zip_file_t*, void*, zip_uint64_t);
  int (*fclose)(zip_file_t*);
  const char* (*fileStrerror)(zip_file_t*);
};

// Loads libzip once per process; later calls return the same outcome.
support::Expected<const ZipApi*> LoadZip();

}  // namespace plugin::archive::detail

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

// Owns a libzip handle and gives it back through the loaded function `Release`.
template <class Handle, auto Release>
class ZipHandle {
 public:
  ZipHandle(const ZipApi& api, Handle* handle) : api_(&api), handle_(handle) {}
  ZipHandle(const ZipHandle&) = delete;
  ZipHandle& operator=(const ZipHandle&) = delete;
  ~ZipHandle() { (api_->*Release)(handle_); }
  Handle* get() const { return handle_; }

 private:
  const ZipApi* api_;
  Handle* handle_;
};

// An open archive, never written back.
using Archive = ZipHandle<zip_t, &ZipApi::discard>;
// One entry opened for reading.
using EntryReader = ZipHandle<zip_file_t, &ZipApi::fclose>;

}  // namespace plugin::archive::detail

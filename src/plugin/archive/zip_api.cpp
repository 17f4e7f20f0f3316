#include "plugin/archive/zip_api.hpp"

#include <dlfcn.h>

#include <string>

#include "build_config.hpp"

namespace plugin::archive::detail {
namespace {

constexpr const char* kLibrary = build_config::kZipLibrary;

template <class Fn>
void resolve(void* library, const char* name, Fn& slot, std::string& error) {
  if (!error.empty()) return;
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    const char* text = ::dlerror();
    error = text != nullptr ? text : std::string(kLibrary) + ": undefined symbol: " + name;
    return;
  }
  slot = reinterpret_cast<Fn>(symbol);
}

support::Expected<const ZipApi*> load() {
  // Kept loaded for the life of the process.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    return support::Fail(text != nullptr ? text : std::string(kLibrary) + ": cannot be loaded");
  }
  static ZipApi api{};
  std::string error;
  resolve(library, "zip_fdopen", api.fdopen, error);
  resolve(library, "zip_discard", api.discard, error);
  resolve(library, "zip_strerror", api.strerror, error);
  resolve(library, "zip_error_init_with_code", api.errorInitWithCode, error);
  resolve(library, "zip_error_strerror", api.errorStrerror, error);
  resolve(library, "zip_error_fini", api.errorFini, error);
  resolve(library, "zip_get_num_entries", api.getNumEntries, error);
  resolve(library, "zip_stat_index", api.statIndex, error);
  resolve(library, "zip_file_get_external_attributes", api.fileGetExternalAttributes, error);
  resolve(library, "zip_compression_method_supported", api.compressionMethodSupported, error);
  resolve(library, "zip_fopen_index", api.fopenIndex, error);
  resolve(library, "zip_fread", api.fread, error);
  resolve(library, "zip_fclose", api.fclose, error);
  resolve(library, "zip_file_strerror", api.fileStrerror, error);
  if (!error.empty()) return support::Fail(error);
  return &api;
}

}  // namespace

support::Expected<const ZipApi*> LoadZip() {
  static const support::Expected<const ZipApi*> loaded = load();
  return loaded;
}

}  // namespace plugin::archive::detail

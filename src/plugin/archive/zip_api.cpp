/*
 * Resolves the libzip functions the archive code calls from the library named in the build
 * configuration. load fills a function-local static table and returns it only when every lookup
 * succeeded. LoadZip keeps that outcome, success or error.
 */
#include "plugin/archive/zip_api.hpp"

#include <string>

#include "build_config.hpp"
#include "support/shared_library.hpp"

namespace plugin::archive::detail {
namespace {

support::Expected<const ZipApi*> load() {
  auto library = support::SharedLibrary::Open(build_config::kZipLibrary);
  if (!library) return std::unexpected(library.error());
  static ZipApi api{};
  library->Resolve("zip_fdopen", api.fdopen);
  library->Resolve("zip_discard", api.discard);
  library->Resolve("zip_strerror", api.strerror);
  library->Resolve("zip_error_init_with_code", api.errorInitWithCode);
  library->Resolve("zip_error_strerror", api.errorStrerror);
  library->Resolve("zip_error_fini", api.errorFini);
  library->Resolve("zip_get_num_entries", api.getNumEntries);
  library->Resolve("zip_stat_index", api.statIndex);
  library->Resolve("zip_file_get_external_attributes", api.fileGetExternalAttributes);
  library->Resolve("zip_compression_method_supported", api.compressionMethodSupported);
  library->Resolve("zip_fopen_index", api.fopenIndex);
  library->Resolve("zip_fread", api.fread);
  library->Resolve("zip_fclose", api.fclose);
  library->Resolve("zip_file_strerror", api.fileStrerror);
  // The fourteen lookups above are checked together here: if any fails, the table is never
  // returned.
  if (auto resolved = library->Resolved(); !resolved) return std::unexpected(resolved.error());
  return &api;
}

}  // namespace

support::Expected<const ZipApi*> LoadZip() {
  // A function-local static is initialised once even with concurrent callers, so load runs at most
  // once per process.
  static const support::Expected<const ZipApi*> loaded = load();
  return loaded;
}

}  // namespace plugin::archive::detail

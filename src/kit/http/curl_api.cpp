/*
 * Loads libcurl at run time, fills the CurlApi table of function pointers from it, then runs
 * curl_global_init. LoadCurl keeps the first outcome, success or error, in a function-local
 * static. The library is therefore opened and initialised once, and every later call returns that
 * same result.
 */
#include "kit/http/curl_api.hpp"

#include <string>

#include "build_config.hpp"
#include "support/shared_library.hpp"

namespace kit::http::detail {
namespace {

support::Expected<const CurlApi*> Load() {
  auto library = support::SharedLibrary::Open(build_config::kCurlLibrary);
  if (!library) return std::unexpected(library.error());
  // The table is static so the pointer returned outlives this call; Load runs only inside
  // LoadCurl's one-time static initialisation, so the table is filled at most once.
  static CurlApi api{};
  library->Resolve("curl_global_init", api.globalInit);
  library->Resolve("curl_easy_init", api.easyInit);
  library->Resolve("curl_easy_cleanup", api.easyCleanup);
  library->Resolve("curl_easy_setopt", api.easySetopt);
  library->Resolve("curl_easy_perform", api.easyPerform);
  library->Resolve("curl_easy_getinfo", api.easyGetinfo);
  library->Resolve("curl_easy_strerror", api.easyStrerror);
  library->Resolve("curl_slist_append", api.slistAppend);
  library->Resolve("curl_slist_free_all", api.slistFreeAll);
  library->Resolve("curl_mime_init", api.mimeInit);
  library->Resolve("curl_mime_free", api.mimeFree);
  library->Resolve("curl_mime_addpart", api.mimeAddpart);
  library->Resolve("curl_mime_name", api.mimeName);
  library->Resolve("curl_mime_filename", api.mimeFilename);
  library->Resolve("curl_mime_type", api.mimeType);
  library->Resolve("curl_mime_data", api.mimeData);
  library->Resolve("curl_url", api.urlNew);
  library->Resolve("curl_url_cleanup", api.urlCleanup);
  library->Resolve("curl_url_set", api.urlSet);
  library->Resolve("curl_url_get", api.urlGet);
  library->Resolve("curl_url_strerror", api.urlStrerror);
  library->Resolve("curl_free", api.curlFree);
  library->Resolve("curl_mime_data_cb", api.mimeDataCb);
  library->Resolve("curl_share_init", api.shareInit);
  library->Resolve("curl_share_setopt", api.shareSetopt);
  library->Resolve("curl_share_cleanup", api.shareCleanup);
  // Resolved is checked once, after all the lookups, so a missing symbol fails the load before
  // globalInit or any other pointer is called.
  if (auto resolved = library->Resolved(); !resolved) return std::unexpected(resolved.error());

  const CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return support::Fail(api.easyStrerror(code));
  return &api;
}

}  // namespace

support::Expected<const CurlApi*> LoadCurl() {
  static const support::Expected<const CurlApi*> loaded = Load();
  return loaded;
}

}  // namespace kit::http::detail

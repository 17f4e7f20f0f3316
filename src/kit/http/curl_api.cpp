#include "kit/http/curl_api.hpp"

#include <dlfcn.h>

#include <string>

#include "build_config.hpp"

namespace kit::http::detail {
namespace {

template <class Fn>
bool Resolve(void* library, const char* name, Fn& slot, std::string& error) {
  if (!error.empty()) return false;
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    const char* text = ::dlerror();
    error = text != nullptr ? text : std::string(build_config::kCurlLibrary) + ": undefined symbol: " + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

support::Expected<const CurlApi*> Load() {
  // The handle is kept for the life of the process: curl's global state lives in it.
  void* library = ::dlopen(build_config::kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    return support::Fail(text != nullptr ? text : std::string(build_config::kCurlLibrary) + ": cannot be loaded");
  }
  static CurlApi api{};
  std::string error;
  Resolve(library, "curl_global_init", api.globalInit, error);
  Resolve(library, "curl_easy_init", api.easyInit, error);
  Resolve(library, "curl_easy_cleanup", api.easyCleanup, error);
  Resolve(library, "curl_easy_setopt", api.easySetopt, error);
  Resolve(library, "curl_easy_perform", api.easyPerform, error);
  Resolve(library, "curl_easy_getinfo", api.easyGetinfo, error);
  Resolve(library, "curl_easy_strerror", api.easyStrerror, error);
  Resolve(library, "curl_slist_append", api.slistAppend, error);
  Resolve(library, "curl_slist_free_all", api.slistFreeAll, error);
  Resolve(library, "curl_mime_init", api.mimeInit, error);
  Resolve(library, "curl_mime_free", api.mimeFree, error);
  Resolve(library, "curl_mime_addpart", api.mimeAddpart, error);
  Resolve(library, "curl_mime_name", api.mimeName, error);
  Resolve(library, "curl_mime_filename", api.mimeFilename, error);
  Resolve(library, "curl_mime_type", api.mimeType, error);
  Resolve(library, "curl_mime_data", api.mimeData, error);
  Resolve(library, "curl_url", api.urlNew, error);
  Resolve(library, "curl_url_cleanup", api.urlCleanup, error);
  Resolve(library, "curl_url_set", api.urlSet, error);
  Resolve(library, "curl_url_get", api.urlGet, error);
  Resolve(library, "curl_url_strerror", api.urlStrerror, error);
  Resolve(library, "curl_free", api.curlFree, error);
  Resolve(library, "curl_mime_data_cb", api.mimeDataCb, error);
  Resolve(library, "curl_share_init", api.shareInit, error);
  Resolve(library, "curl_share_setopt", api.shareSetopt, error);
  Resolve(library, "curl_share_cleanup", api.shareCleanup, error);
  if (!error.empty()) return support::Fail(error);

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

// The libcurl functions the HTTP layer calls, resolved from "libcurl.so.4" on first use so that
// start-up (the metadata handshake, help) never pays for loading libcurl and its dependencies.
#pragma once

#include <curl/curl.h>  // types and constants only: libcurl is never linked

#include "support/error.hpp"

namespace kit::http::detail {

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  curl_mime* (*mimeInit)(CURL*);
  void (*mimeFree)(curl_mime*);
  curl_mimepart* (*mimeAddpart)(curl_mime*);
  CURLcode (*mimeName)(curl_mimepart*, const char*);
  CURLcode (*mimeFilename)(curl_mimepart*, const char*);
  CURLcode (*mimeType)(curl_mimepart*, const char*);
  CURLcode (*mimeData)(curl_mimepart*, const char*, size_t);
  CURLU* (*urlNew)();
  void (*urlCleanup)(CURLU*);
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*urlGet)(const CURLU*, CURLUPart, char**, unsigned int);
  const char* (*urlStrerror)(CURLUcode);
  void (*curlFree)(void*);
  CURLcode (*mimeDataCb)(curl_mimepart*, curl_off_t, curl_read_callback, curl_seek_callback, curl_free_callback,
                         void*);
  CURLSH* (*shareInit)();
  CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*shareCleanup)(CURLSH*);
};

// Loads libcurl and runs curl_global_init, once per process; later calls return the same
// outcome. Call it before any other thread exists (curl_global_init is not thread-safe with
// every TLS back-end).
support::Expected<const CurlApi*> LoadCurl();

}  // namespace kit::http::detail

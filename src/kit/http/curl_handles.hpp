// Move-only owners of libcurl's C handles; each frees its handle through the loaded table.
#pragma once

#include <utility>

#include "kit/http/curl_api.hpp"

namespace kit::http::detail {

template <class H, void (*CurlApi::*Release)(H*)>
class CurlHandle {
 public:
  CurlHandle() = default;
  CurlHandle(const CurlApi& api, H* handle) : api_(&api), handle_(handle) {}
  CurlHandle(CurlHandle&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  CurlHandle& operator=(CurlHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() { reset(); }

  H* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Takes over a new value (curl_slist_append returns the new head of the list).
  void replace(H* handle) { handle_ = handle; }

 private:
  void reset() {
    if (handle_ != nullptr) (api_->*Release)(handle_);
    handle_ = nullptr;
  }
  const CurlApi* api_ = nullptr;
  H* handle_ = nullptr;
};

using EasyHandle = CurlHandle<CURL, &CurlApi::easyCleanup>;
using HeaderList = CurlHandle<curl_slist, &CurlApi::slistFreeAll>;
using MimeHandle = CurlHandle<curl_mime, &CurlApi::mimeFree>;
using UrlHandle = CurlHandle<CURLU, &CurlApi::urlCleanup>;

// A string allocated by libcurl (curl_url_get), released with curl_free.
class CurlString {
 public:
  explicit CurlString(const CurlApi& api) : api_(&api) {}
  CurlString(const CurlString&) = delete;
  CurlString& operator=(const CurlString&) = delete;
  ~CurlString() {
    if (text_ != nullptr) api_->curlFree(text_);
  }
  char** out() { return &text_; }
  const char* get() const { return text_; }

 private:
  const CurlApi* api_;
  char* text_ = nullptr;
};

}  // namespace kit::http::detail

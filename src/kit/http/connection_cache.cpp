#include "kit/http/connection_cache.hpp"

#include <sys/types.h>
#include <unistd.h>

namespace kit::http::detail {
namespace {

class SharedConnections {
 public:
  explicit SharedConnections(const CurlApi& api)
      : api_(api), share_(api.shareInit()) {
    if (share_ == nullptr) return;
    // A kind curl cannot share is simply not shared; the others still are.
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      api_.shareSetopt(share_, CURLSHOPT_SHARE, data);
    }
  }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;
  // At the end of a run that returns from main; the connections are closed politely.
  ~SharedConnections() {
    if (share_ != nullptr) api_.shareCleanup(share_);
  }

  CURLSH* Get() const { return share_; }

 private:
  const CurlApi& api_;
  CURLSH* share_;
};

// The thread that runs main has the thread id of the process.
bool OnMainThread() {
  thread_local const bool main = ::gettid() == ::getpid();
  return main;
}

}  // namespace

CURLSH* RunConnections(const CurlApi& api) {
  if (!OnMainThread()) return nullptr;
  static const SharedConnections connections(api);
  return connections.Get();
}

}  // namespace kit::http::detail

#include "kit/http/connection_cache.hpp"

#include <thread>

namespace kit::http::detail {
namespace {

class SharedConnections {
 public:
  explicit SharedConnections(const CurlApi& api)
      : api_(api), share_(api.shareInit()), owner_(std::this_thread::get_id()) {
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

  CURLSH* For(std::thread::id thread) const { return thread == owner_ ? share_ : nullptr; }

 private:
  const CurlApi& api_;
  CURLSH* share_;
  std::thread::id owner_;
};

}  // namespace

CURLSH* RunConnections(const CurlApi& api) {
  static const SharedConnections connections(api);
  return connections.For(std::this_thread::get_id());
}

}  // namespace kit::http::detail

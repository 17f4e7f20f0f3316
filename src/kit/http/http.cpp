#include "kit/http/http.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "kit/http/curl_api.hpp"
#include "kit/http/curl_handles.hpp"
#include "kit/http/transfer.hpp"
#include "support/ascii.hpp"

namespace kit::http {
namespace {

constexpr int kMaxRedirects = 10;

using support::EqualsIgnoreAsciiCase;

std::string WithQuery(const std::string& url, const Params& query) {
  if (query.empty()) return url;
  const auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (base.find('?') == std::string::npos) {
    base += '?';
  } else if (!base.ends_with('?') && !base.ends_with('&')) {
    base += '&';
  }
  return base + EncodeQuery(query) + fragment;
}

// Reads an absolute URL as every request reads it. A blank and bytes beyond ASCII, which a URL
// from a service or an app's environment may hold, are accepted and percent-encoded; escapes
// already present stay as they are, so nothing is encoded twice.
support::Expected<detail::UrlHandle> ParseUrl(const detail::CurlApi& api, const std::string& url) {
  detail::UrlHandle handle(api, api.urlNew());
  if (!handle) return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));
  if (const CURLUcode code =
          api.urlSet(handle.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
      code != CURLUE_OK) {
    return support::Fail(api.urlStrerror(code));
  }
  return handle;
}

support::Expected<Origin> OriginOf(const detail::CurlApi& api, const CURLU* url) {
  detail::CurlString scheme(api);
  detail::CurlString host(api);
  detail::CurlString port(api);
  if (const CURLUcode code = api.urlGet(url, CURLUPART_SCHEME, scheme.out(), 0); code != CURLUE_OK) {
    return support::Fail(api.urlStrerror(code));
  }
  if (const CURLUcode code = api.urlGet(url, CURLUPART_HOST, host.out(), 0); code != CURLUE_OK) {
    return support::Fail(api.urlStrerror(code));
  }
  Origin origin;
  origin.scheme = scheme.get();
  origin.host = host.get();
  if (api.urlGet(url, CURLUPART_PORT, port.out(), CURLU_DEFAULT_PORT) == CURLUE_OK && port.get() != nullptr) {
    origin.port = std::strtol(port.get(), nullptr, 10);
  }
  origin.scheme = support::ToLowerAscii(origin.scheme);
  origin.host = support::ToLowerAscii(origin.host);
  if (origin.host.size() >= 2 && origin.host.front() == '[' && origin.host.back() == ']') {
    origin.host = origin.host.substr(1, origin.host.size() - 2);
  }
  return origin;
}

// Where a hop goes: the URL as sent (encoded, without the fragment, which is never sent) and its
// origin. The first URL and every redirect target pass through here.
struct Target {
  std::string url;
  Origin origin;
};

support::Expected<Target> TargetOf(const detail::CurlApi& api, const std::string& url) {
  auto parsed = ParseUrl(api, url);
  if (!parsed) return std::unexpected(parsed.error());
  CURLU* handle = parsed->get();
  // curl would refuse a fragment holding a blank when it reads the URL again.
  if (const CURLUcode code = api.urlSet(handle, CURLUPART_FRAGMENT, nullptr, 0); code != CURLUE_OK) {
    return support::Fail(api.urlStrerror(code));
  }
  Target target;
  detail::CurlString encoded(api);
  if (const CURLUcode code = api.urlGet(handle, CURLUPART_URL, encoded.out(), 0); code != CURLUE_OK) {
    return support::Fail(api.urlStrerror(code));
  }
  target.url = encoded.get();
  auto origin = OriginOf(api, handle);
  if (!origin) return std::unexpected(origin.error());
  target.origin = std::move(*origin);
  return target;
}

std::string TooLargeText(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return "response body exceeds the limit of " + size;
}

// Headers that must not follow a redirect to another origin.
bool IsCredentialHeader(std::string_view name) {
  return EqualsIgnoreAsciiCase(name, "Authorization") || EqualsIgnoreAsciiCase(name, "Www-Authenticate") ||
         EqualsIgnoreAsciiCase(name, "Cookie") || EqualsIgnoreAsciiCase(name, "Cookie2");
}

}  // namespace

bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (EqualsIgnoreAsciiCase(header.first, name)) return true;
  }
  return false;
}

support::Status Initialize() {
  const auto api = detail::LoadCurl();
  if (!api) return std::unexpected(api.error());
  return {};
}

support::Expected<Origin> ParseOrigin(const std::string& url) {
  const auto api = detail::LoadCurl();
  if (!api) return std::unexpected(api.error());
  const auto parsed = ParseUrl(**api, url);
  if (!parsed) return std::unexpected(parsed.error());
  return OriginOf(**api, parsed->get());
}

bool MayReceiveCredentials(const Origin& trusted, const Origin& target, bool allowSubdomains) {
  if (trusted.scheme != target.scheme || trusted.port != target.port || trusted.host.empty()) return false;
  if (target.host == trusted.host) return true;
  return allowSubdomains && target.host.size() > trusted.host.size() &&
         target.host.ends_with(trusted.host) && target.host[target.host.size() - trusted.host.size() - 1] == '.';
}

support::Expected<long> SendStreaming(const Request& request, const StreamHandlers& handlers) {
  const auto loaded = detail::LoadCurl();
  if (!loaded) return std::unexpected(loaded.error());
  const detail::CurlApi& api = **loaded;

  auto target = TargetOf(api, WithQuery(request.url, request.query));
  if (!target) return std::unexpected(target.error());
  detail::Hop hop;
  hop.method = request.method;
  hop.url = std::move(target->url);
  hop.origin = std::move(target->origin);
  hop.headers = request.headers;
  hop.payload = &request;
  hop.stallTimeout = request.stallTimeout;
  hop.followRedirects = request.followRedirects;
  const Origin first = hop.origin;

  for (int redirects = 0;; ++redirects) {
    auto result = detail::PerformHop(api, hop, handlers);
    if (!result) return std::unexpected(result.error());
    if (!result->redirect) return result->status;
    if (redirects == kMaxRedirects) {
      return support::Fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }

    auto next = TargetOf(api, result->location);
    if (!next) return std::unexpected(next.error());
    const long status = result->status;
    // 301, 302 and 303 turn a request with a body into a GET without one, as browsers do.
    if ((status == 301 || status == 302 || status == 303) && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.payload = nullptr;
    }
    // Credentials go only back to the origin they were given for; the request's own headers are
    // restored when a later redirect returns there.
    hop.headers = request.headers;
    if (hop.payload == nullptr) {
      std::erase_if(hop.headers, [](const auto& h) {
        return EqualsIgnoreAsciiCase(h.first, "Content-Type") || EqualsIgnoreAsciiCase(h.first, "Content-Length");
      });
    }
    if (!MayReceiveCredentials(first, next->origin, false)) {
      std::erase_if(hop.headers, [](const auto& h) { return IsCredentialHeader(h.first); });
    }
    hop.url = std::move(next->url);
    hop.origin = std::move(next->origin);
  }
}

support::Expected<Response> Send(const Request& request) {
  Response response;
  bool tooLarge = false;
  const auto fits = [&request](std::uint64_t size) { return !request.bodyLimit || size <= *request.bodyLimit; };
  StreamHandlers handlers;
  handlers.onResponse = [&](long status, const Headers& headers) {
    response.status = status;
    response.headers = headers;
    // An announced length beyond the limit ends the transfer before a byte of the body is read.
    const auto announced = detail::AnnouncedLength(headers);
    if (request.method != "HEAD" && announced && !fits(*announced)) {
      tooLarge = true;
      return false;
    }
    // Room for the announced body at once: grown step by step, a large body would be copied
    // and its memory touched about twice over. Only within a limit: without one, a length
    // announced beyond any memory is no reason to fail a body that may be short.
    if (request.method != "HEAD" && announced && request.bodyLimit) {
      response.body.reserve(static_cast<std::size_t>(*announced));
    }
    return true;
  };
  handlers.onData = [&](std::string_view chunk) {
    if (!fits(response.body.size() + chunk.size())) {
      tooLarge = true;
      return false;
    }
    response.body.append(chunk);
    return true;
  };
  auto status = SendStreaming(request, handlers);
  if (!status) return std::unexpected(status.error());
  if (tooLarge) return support::Fail(TooLargeText(*request.bodyLimit));
  response.status = *status;
  return response;
}

}  // namespace kit::http

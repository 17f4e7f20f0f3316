/*
 * Splits absolute http(s) URLs and fetches definitions from loopback hosts only. Fetch parses the
 * URL first and refuses any non-loopback host. A port that belongs to this service is answered
 * through the route resolver, with no network call. Any other loopback port gets a GET through
 * cpp-httplib, with 5-second timeouts and a 10 MiB cap on the body.
 */
#include "devservice/http/fetch.hpp"

#include <algorithm>
#include <charconv>

#include <httplib.h>

#include "support/ascii.hpp"

namespace devservice {
namespace {

constexpr std::size_t kMaxDefinitionBytes = 10 * 1024 * 1024;

}  // namespace

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = support::ToLowerAscii(url.substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(schemeEnd + 3);
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view portText;
  // A bracketed IPv6 host keeps its brackets and is not lowercased, and anything after "]" must be
  // ":port".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    // A trailing colon as in "localhost:" leaves portText empty, so the scheme's default port
    // applies.
    const auto colon = authority.find(':');
    parts.host = support::ToLowerAscii(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (parts.host.empty()) return std::nullopt;
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be digits in 1..65535, so "80a" and "0" are both refused.
    if (ec != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > 65535) return std::nullopt;
    parts.port = port;
  }
  const auto fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  // The fragment is dropped and a leading slash is added where missing: "?x" becomes "/?x", and an
  // empty rest becomes "/".
  parts.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return parts;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // An IPv4 literal in 127.0.0.0/8; a name such as 127.example.com could resolve anywhere.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

DefinitionFetcher::DefinitionFetcher(std::vector<int> httpPorts, std::vector<int> tlsPorts, RouteResolver routes)
    : httpPorts_(std::move(httpPorts)), tlsPorts_(std::move(tlsPorts)), routes_(std::move(routes)) {}

std::expected<std::string, std::string> DefinitionFetcher::Fetch(const std::string& url) const {
  const auto parts = SplitUrl(url);
  if (!parts) return std::unexpected(std::string("not an absolute http or https URL"));
  if (!IsLoopbackHost(parts->host)) {
    return std::unexpected(std::string("this development service reads definitions only from loopback addresses"));
  }
  // An unset public port of 0 never matches, because SplitUrl refuses port 0.
  const bool ownTls = std::ranges::find(tlsPorts_, parts->port) != tlsPorts_.end();
  if (ownTls || std::ranges::find(httpPorts_, parts->port) != httpPorts_.end()) {
    // The query is cut off before the route lookup, so "/apps/x/spec?v=2" is looked up as
    // "/apps/x/spec".
    const std::string path = parts->target.substr(0, parts->target.find('?'));
    // Only https to a TLS port reaches the resolver. Plain http to one of the service's own ports,
    // or an unknown path, gets the 404 message without any network call.
    if (ownTls && parts->scheme == "https" && routes_) {
      if (auto served = routes_(path)) return *served;
    }
    return std::unexpected(std::string("the server answered 404 Not Found"));
  }
  httplib::Client client(parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port));
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  client.set_write_timeout(5, 0);
  std::string body;
  bool tooLarge = false;
  // Returning false aborts the download as soon as the next chunk would push the body past the
  // cap.
  auto result = client.Get(parts->target, [&](const char* data, std::size_t length) {
    if (body.size() + length > kMaxDefinitionBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  // This is checked before result, so the size message wins over the failure that the abort itself
  // produces.
  if (tooLarge) return std::unexpected(std::string("the definition is larger than 10 MiB"));
  if (!result) return std::unexpected("the request failed: " + httplib::to_string(result.error()));
  // Any status other than 200, a redirect included, comes back as an error carrying the number.
  if (result->status != 200) return std::unexpected("the server answered " + std::to_string(result->status));
  return body;
}

}  // namespace devservice

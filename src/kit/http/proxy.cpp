/*
 * Decides whether a request goes through a proxy, following the environment. ProxyFor picks
 * HTTPS_PROXY or HTTP_PROXY by scheme, then drops the proxy for loopback hosts and for any
 * NO_PROXY entry that covers the target. IP literals and host names are compared differently.
 * Addresses are normalised to 16 bytes, so IPv4, IPv6 and CIDR entries share one prefix test,
 * while names are matched by domain suffix.
 */
#include "kit/http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/ascii.hpp"

namespace kit::http::detail {
namespace {

// An IP address as 16 bytes (IPv4 as its IPv4-mapped IPv6 form).
using Address = std::array<unsigned char, 16>;

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::string s(text);
  Address a{};
  unsigned char v4[4];
  if (::inet_pton(AF_INET, s.c_str(), v4) == 1) {
    a[10] = 0xFF;
    a[11] = 0xFF;
    std::memcpy(a.data() + 12, v4, 4);
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

bool IsMappedV4(const Address& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xFF && a[11] == 0xFF;
}

bool IsLoopback(const Address& a) {
  if (IsMappedV4(a)) return a[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

bool PrefixMatches(const Address& network, const Address& address, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // With bits 20, the masks are 0xFF and 0xFF, then 0xF0 on the third byte (4 bits left), and
    // the loop stops once bits reach zero or below.
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((network[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits "host:port" or "[v6]:port"; no port gives "".
void SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      host = entry.substr(0, close + 1);
      port = entry.substr(close + 2);
    }
    return;
  }
  const auto colon = entry.rfind(':');
  // Only a single colon separates a port; a bare IPv6 address such as ::1 has several colons and
  // stays whole as the host.
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// Whether one NO_PROXY entry covers the target.
bool Excludes(std::string_view entry, std::string_view host, const std::optional<Address>& hostAddress,
              const std::string& port) {
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto network = ParseAddress(entry.substr(0, slash));
    const std::string bitsText(entry.substr(slash + 1));
    char* end = nullptr;
    const long bits = std::strtol(bitsText.c_str(), &end, 10);
    if (!network || bitsText.empty() || *end != '\0' || bits < 0) return false;
    const long width = IsMappedV4(*network) && entry.find(':') == std::string_view::npos ? bits + 96 : bits;
    return hostAddress && width <= 128 && PrefixMatches(*network, *hostAddress, static_cast<int>(width));
  }
  std::string_view entryHost;
  std::string_view entryPort;
  SplitHostPort(entry, entryHost, entryPort);
  if (entryHost.empty()) return false;
  const bool portMatches = entryPort.empty() || entryPort == port;
  if (const auto address = ParseAddress(entryHost)) {
    return hostAddress && *address == *hostAddress && portMatches;
  }
  // A leading "*." becomes "." and then matches only subdomains. A plain name such as
  // "example.com" matches itself and its subdomains, but not "badexample.com".
  std::string suffix(entryHost);
  if (suffix.starts_with("*.")) suffix.erase(0, 1);
  const bool matchHost = suffix.front() != '.';
  if (matchHost) suffix.insert(0, ".");
  const bool matches = host.ends_with(suffix) || (matchHost && host == std::string_view(suffix).substr(1));
  return matches && portMatches;
}

std::string FirstSet(const EnvironmentLookup& lookup, const char* upper, const char* lower) {
  std::string value = lookup(upper);
  // An upper-case variable that is empty, whether unset or set to "", falls through to the
  // lower-case one.
  return value.empty() ? lookup(lower) : value;
}

}  // namespace

std::string ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ProxyFor(const Origin& target, const EnvironmentLookup& lookup) {
  std::string proxy;
  if (target.scheme == "https") {
    proxy = FirstSet(lookup, "HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    proxy = FirstSet(lookup, "HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return "";

  const std::string host = support::ToLowerAscii(target.host);
  if (IsLoopbackHost(host)) return "";
  const auto hostAddress = ParseAddress(host);

  const std::string port = std::to_string(target.port);
  const std::string noProxy = FirstSet(lookup, "NO_PROXY", "no_proxy");
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string entry = support::ToLowerAscii(Trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    // "*" turns the proxy off for every host.
    if (entry == "*") return "";
    if (Excludes(entry, host, hostAddress, port)) return "";
  }
  return proxy;
}

}  // namespace kit::http::detail

namespace kit::http {

bool IsLoopbackHost(std::string_view host) {
  if (support::EqualsIgnoreAsciiCase(host, "localhost")) return true;
  const auto address = detail::ParseAddress(host);
  return address && detail::IsLoopback(*address);
}

}  // namespace kit::http

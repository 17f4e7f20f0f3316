#pragma once
// Fetching a definition that the service is asked to read from a URL.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // IPv6 addresses keep their brackets
  int port = 0;
  std::string target;  // path and query, at least "/"
};

// Absolute http(s) URLs only; user information in the authority is refused.
std::optional<UrlParts> SplitUrl(std::string_view url);
bool IsLoopbackHost(std::string_view host);

class DefinitionFetcher {
 public:
  // What the apps' routes serve at a path of the HTTPS listener, if anything.
  using RouteResolver = std::function<std::optional<std::string>(const std::string& path)>;

  // The ports by which this service is reached: its own listeners and a proxy's in front of them.
  DefinitionFetcher(std::vector<int> httpPorts, std::vector<int> tlsPorts, RouteResolver routes);

  // The body of a 200 answer, or why there is none. The service's own app routes are answered
  // without a round trip; other loopback servers are asked; anything else is refused, as this
  // stand-in talks to nothing beyond the machine it runs on.
  std::expected<std::string, std::string> Fetch(const std::string& url) const;

 private:
  std::vector<int> httpPorts_;
  std::vector<int> tlsPorts_;
  RouteResolver routes_;
};

}  // namespace devservice

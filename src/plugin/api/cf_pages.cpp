/*
 * Builds the next page's URL only from a path on the same API endpoint, and fetches one page's
 * body for ForEachPage.
 */
#include "plugin/api/cf_pages.hpp"

#include "plugin/api/requests.hpp"
#include "support/format.hpp"

namespace plugin::api {
namespace {

// "." or "..", also with its dots percent-encoded: a segment that climbs the endpoint's path.
bool IsDotSegment(std::string_view segment) {
  std::size_t dots = 0;
  // Each pass consumes one dot, literal or as "%2e"/"%2E", and counts it, and any other character
  // ends the check. "%2e." counts two and is a dot segment, "..." counts three and is not, and an
  // empty segment counts none.
  for (std::size_t i = 0; i < segment.size(); ++dots) {
    if (segment[i] == '.') {
      i += 1;
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return false;
    }
  }
  return dots == 1 || dots == 2;
}

}  // namespace

support::Expected<std::string> NextPageURL(std::string_view apiURL, std::string_view nextURL) {
  // A leading "//" or "/\" would name another host to many URL parsers, so neither is a path on
  // the endpoint.
  bool onEndpoint = nextURL.starts_with('/') && !nextURL.starts_with("//") && !nextURL.starts_with("/\\");
  // Only the path is checked, since dots in a query or fragment climb nothing.
  const std::string_view path = nextURL.substr(0, nextURL.find_first_of("?#"));
  for (std::size_t start = 1; onEndpoint && start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (IsDotSegment(path.substr(start, end - start))) onEndpoint = false;
    start = end + 1;
  }
  if (!onEndpoint) {
    return support::Fail(support::Sprintf("next page %q is not a path on the Cloud Foundry API", nextURL));
  }
  return std::string(apiURL) + std::string(nextURL);
}

namespace detail {

support::Expected<std::string> PageBody(const std::string& url, const std::string& token) {
  auto response = kit::http::Send(AuthorizedRequest("GET", url, token));
  if (!response) return std::unexpected(response.error());
  return std::move(response->body);
}

}  // namespace detail
}  // namespace plugin::api

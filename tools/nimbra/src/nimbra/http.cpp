/*
 * Sends a single GET or form POST to an absolute http or https URL and returns the status and
 * body. `split` cuts the URL into the origin that a cpp-httplib client is built for and the path
 * it requests. `request` builds that client with fixed timeouts, the JSON Accept header and an
 * optional Authorization header, then hands it to a callable that issues the actual method. A
 * transport failure becomes an error string; any status the server returns, 4xx and 5xx included,
 * is an answer.
 */
#include "nimbra/http.hpp"

#include <functional>

#include <httplib.h>

namespace nimbra {
namespace {

struct Target {
  std::string origin;  // scheme://host:port
  std::string path;    // path and query
};

std::expected<Target, std::string> split(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos || (url.compare(0, scheme, "http") != 0 && url.compare(0, scheme, "https") != 0)) {
    return std::unexpected("not an http or https URL: " + url);
  }
  const auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return Target{url, "/"};
  return Target{url.substr(0, slash), url.substr(slash)};
}

// A falsy result means no HTTP exchange took place; its error code is turned into text next to the
// URL.
std::expected<HttpAnswer, std::string> answer(const httplib::Result& result, const std::string& url) {
  if (!result) return std::unexpected("cannot reach " + url + ": " + httplib::to_string(result.error()));
  return HttpAnswer{result->status, result->body};
}

// Allows 10 s to connect and 30 s for each read and write, so an unresponsive server fails the
// request rather than blocking the login.
void configure(httplib::Client& client) {
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(30, 0);
  client.set_write_timeout(30, 0);
}

using Send = std::function<httplib::Result(httplib::Client&, const std::string& path, const httplib::Headers&)>;

// One request on a client of its own, with the headers every request of the host carries.
std::expected<HttpAnswer, std::string> request(const std::string& url, const std::string& authorization,
                                               const Send& send) {
  auto target = split(url);
  if (!target) return std::unexpected(target.error());
  httplib::Client client(target->origin);
  configure(client);
  httplib::Headers headers{{"Accept", "application/json"}};
  // An empty authorization sends no header at all, which is how the unauthenticated /v2/info
  // request goes out.
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  return answer(send(client, target->path, headers), url);
}

}  // namespace

std::expected<HttpAnswer, std::string> HttpGet(const std::string& url, const std::string& authorization) {
  return request(url, authorization, [](httplib::Client& client, const std::string& path,
                                        const httplib::Headers& headers) { return client.Get(path, headers); });
}

std::expected<HttpAnswer, std::string> HttpPostForm(const std::string& url, const std::string& authorization,
                                                    const std::multimap<std::string, std::string>& form) {
  // httplib::Params is a multimap too, so repeated keys in `form` are kept; the lambda captures it
  // by reference, which holds because `request` calls it before returning.
  const httplib::Params params(form.begin(), form.end());
  return request(url, authorization,
                 [&params](httplib::Client& client, const std::string& path, const httplib::Headers& headers) {
                   return client.Post(path, headers, params);
                 });
}

}  // namespace nimbra

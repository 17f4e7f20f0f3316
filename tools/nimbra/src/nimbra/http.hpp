#pragma once
// The few HTTP requests the host makes at login, against absolute URLs.

#include <expected>
#include <map>
#include <string>

namespace nimbra {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// HTTPS servers are checked against the system's authorities (SSL_CERT_FILE and SSL_CERT_DIR
// are honoured). A transport failure is an error; any HTTP status is an answer.
std::expected<HttpAnswer, std::string> HttpGet(const std::string& url, const std::string& authorization);
std::expected<HttpAnswer, std::string> HttpPostForm(const std::string& url, const std::string& authorization,
                                                    const std::multimap<std::string, std::string>& form);

}  // namespace nimbra

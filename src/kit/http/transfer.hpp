// One HTTP exchange with one URL, without following redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/http/curl_api.hpp"
#include "kit/http/http.hpp"

namespace kit::http::detail {

struct Hop {
  std::string method;
  std::string url;  // absolute, query included
  Origin origin;    // of `url`
  Headers headers;
  const Request* payload = nullptr;  // body, files and form fields to send; nullptr: no body
  std::chrono::seconds stallTimeout = kDefaultStallTimeout;
  bool followRedirects = true;  // false: a redirect is the final response, handed to the handlers
};

struct HopResult {
  long status = 0;
  bool redirect = false;  // a 301/302/303/307/308 with a Location: its body was dropped
  std::string location;   // the absolute redirect target, when `redirect`
  bool stopped = false;   // a handler asked to stop
};

// The Content-Length of a response, when it announces one that reads as a number.
std::optional<std::uint64_t> AnnouncedLength(const Headers& headers);

// Sends the hop. The handlers see only a final (non-redirect) response. A transport failure is
// an Error with curl's own text.
support::Expected<HopResult> PerformHop(const CurlApi& api, const Hop& hop, const StreamHandlers& handlers);

}  // namespace kit::http::detail

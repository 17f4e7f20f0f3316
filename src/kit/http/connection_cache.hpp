// The connections of one run, shared by all its requests. A connection is kept open after a
// request and taken again by a later request to the same origin through the same proxy with the
// same TLS settings (curl matches on all of them); TLS sessions are resumed and host names are
// resolved once. Only the connection is shared: each request sets its own headers, so nothing a
// request sends travels on the strength of a connection another request opened.
//
// curl does not support one connection cache used by two threads at once, so the cache belongs
// to the main thread (every request of the program runs there, one after another), whichever
// thread sends first; a request from any other thread goes without it, on connections of its own.
#pragma once

#include "kit/http/curl_api.hpp"

namespace kit::http::detail {

// The run's cache for requests of the main thread, made on first use; nullptr for another
// thread, or when curl cannot make one (requests then open a connection each, as they may).
CURLSH* RunConnections(const CurlApi& api);

}  // namespace kit::http::detail

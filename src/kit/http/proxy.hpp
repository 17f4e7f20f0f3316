// Which proxy a request uses, chosen from the environment as the platform's default client
// chooses it.
#pragma once

#include <functional>
#include <string>

#include "kit/http/http.hpp"

namespace kit::http::detail {

// Reads an environment variable; "" when unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;
std::string ProcessEnvironment(const char* name);

// The proxy for a request to `target`, "" for a direct connection:
//  - HTTP_PROXY (else http_proxy) for http, HTTPS_PROXY (else https_proxy) for https;
//  - never for "localhost" or a loopback address;
//  - never when NO_PROXY (else no_proxy) lists the host: "*" for every host, an IP address or a
//    CIDR range, or a domain name ("example.com" also covers its subdomains, ".example.com" and
//    "*.example.com" only them), each optionally with ":port".
std::string ProxyFor(const Origin& target, const EnvironmentLookup& lookup = ProcessEnvironment);

}  // namespace kit::http::detail

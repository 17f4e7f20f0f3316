#pragma once
// What the route handlers of the development service share (internal to it).

#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "devservice/http/fetch.hpp"
#include "devservice/platform/platform.hpp"
#include "devservice/platform/tokens.hpp"
#include "devservice/sdk_service/document.hpp"
#include "devservice/sdk_service/jobs.hpp"
#include "devservice/service.hpp"

namespace devservice {

struct ServiceState {
  ServiceState(ServiceOptions o, Platform p, int httpPort, int httpsPort)
      : options(std::move(o)),
        platform(std::move(p)),
        port(httpPort),
        tlsPort(httpsPort),
        baseUrl("http://127.0.0.1:" + std::to_string(options.publicPort != 0 ? options.publicPort : httpPort)),
        routeBase("127.0.0.1:" + std::to_string(options.publicTlsPort != 0 ? options.publicTlsPort : httpsPort) +
                  "/apps/"),
        tokens(baseUrl + "/uaa/oauth/token", options.tokenLifetime),
        jobs(options.pollsPerState),
        fetcher({httpPort, options.publicPort}, {httpsPort, options.publicTlsPort},
                [this](const std::string& path) { return ServeAppPath(path); }) {}

  // What the apps' routes serve at a path of the HTTPS listener ("/apps/<route>/...").
  std::optional<std::string> ServeAppPath(const std::string& path) const;

  ServiceOptions options;
  Platform platform;
  int port;
  int tlsPort;
  std::string baseUrl;    // http://127.0.0.1:PORT (the public port)
  std::string routeBase;  // an app's route is this followed by its route name
  TokenAuthority tokens;
  JobStore jobs;
  DefinitionFetcher fetcher;
  std::shared_ptr<const std::string> archiveOverride;  // the archive every finished job offers, if set
};

void SendJson(httplib::Response& response, int status, const Json& body);
// The user whose access token ("Bearer <token>") the request carries, if it is valid.
std::optional<TokenUser> Authenticate(const httplib::Request& request, const TokenAuthority& tokens);

void AddTokenRoutes(httplib::Server& server, ServiceState& state);
void AddCloudFoundryRoutes(httplib::Server& server, ServiceState& state, const std::string& prefix);
void AddSdkGenRoutes(httplib::Server& server, ServiceState& state);
void AddAppRoutes(httplib::Server& server, ServiceState& state);

}  // namespace devservice

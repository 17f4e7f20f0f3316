#include "devservice/service.hpp"

#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "devservice/http/service_state.hpp"
#include "devservice/http/tls.hpp"
#include "support/files.hpp"

namespace devservice {

struct DevService::Impl {
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<ServiceState> state;
  std::filesystem::path authorityFile;
  std::thread httpThread;
  std::thread httpsThread;
  // Lets Stop run more than once, as an explicit call followed by the destructor's call.
  bool stopped = false;
};

namespace {

// Accepts only non-empty strings of a-z, 0-9 and '-': "cf-proxy2" passes, while "CfProxy" and ""
// fail.
bool validLabel(const std::string& label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Written beside its final name and renamed, so a reader never sees half of it.
std::expected<void, std::string> writeFile(const std::filesystem::path& path, const std::string& content) {
  // The authority file gets mode 0644: the owner can write it and anyone can read it.
  if (auto written = support::ReplaceFile(path.string(), content, 0644, ""); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

// With port 0 the library picks a free port and returns it. Otherwise the requested port comes
// back on success and -1 on failure, so callers treat any value <= 0 as failure.
int bind(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// stop() is ignored by a server whose accept loop has not started yet, so wait for it (briefly:
// a loop that failed to start has already returned).
void stopServer(httplib::Server& server) {
  // Polls at most 2000 times with 1 ms sleeps, about two seconds, before stopping regardless.
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
}

// Accepted sockets inherit these from the listener. Without TCP_NODELAY a body written after its
// header waits for the client's delayed acknowledgement of the header (about 40 ms).
void socketOptions(socket_t socket) {
  // A custom option function replaces the library's defaults, so they are applied first to keep
  // them.
  httplib::default_socket_options(socket);
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Returns shared const bytes, so every finished job can hand out the same archive. A size error
// leaves the buffer empty and is then reported. An empty file yields an empty archive.
std::expected<std::shared_ptr<const std::string>, std::string> readArchive(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::string bytes(error ? 0 : size, '\0');
  std::ifstream in(path, std::ios::binary);
  if (error || !in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return std::unexpected("cannot read " + path.string());
  }
  return std::make_shared<const std::string>(std::move(bytes));
}

// Both servers log from their own worker threads, and this lock keeps each line whole.
std::mutex logMutex;

void accessLog(const httplib::Request& request, const httplib::Response& response) {
  const std::lock_guard lock(logMutex);
  std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
}

}  // namespace

std::expected<std::unique_ptr<DevService>, std::string> DevService::Start(const ServiceOptions& options) {
  // Routes are mounted at "/" + label beside the fixed /api, /uaa and /apps prefixes. A service
  // label of "api", for example, would collide with the Cloud Foundry routes.
  if (!validLabel(options.cfProxyLabel) || !validLabel(options.serviceLabel) ||
      options.cfProxyLabel == options.serviceLabel || options.cfProxyLabel == "api" || options.serviceLabel == "api" ||
      options.cfProxyLabel == "uaa" || options.serviceLabel == "uaa" || options.cfProxyLabel == "apps" ||
      options.serviceLabel == "apps") {
    return std::unexpected(std::string("the labels must be distinct words of a-z, 0-9 and \"-\", other than api, "
                                       "uaa and apps"));
  }
  auto platform = LoadPlatform(options.platformFile);
  if (!platform) return std::unexpected(platform.error());

  auto identity = CreateLoopbackTlsIdentity();
  if (!identity) return std::unexpected(identity.error());
  std::error_code error;
  // Succeeds when the folder already exists.
  std::filesystem::create_directories(options.scratchDir, error);
  if (error) return std::unexpected("cannot create " + options.scratchDir.string() + ": " + error.message());
  auto impl = std::make_unique<Impl>();
  impl->authorityFile = options.scratchDir / "ca.pem";
  if (auto written = writeFile(impl->authorityFile, identity->authorityPem); !written) {
    return std::unexpected(written.error());
  }

  impl->http = std::make_unique<httplib::Server>();
  impl->https = std::make_unique<httplib::SSLServer>(identity->certificate.get(), identity->key.get());
  // is_valid is false when the certificate or key could not be loaded into the TLS context.
  if (!impl->https->is_valid()) return std::unexpected(std::string("cannot set up the HTTPS listener"));
  // The HTTPS server is used through its Server base, so both servers receive identical settings.
  for (httplib::Server* server : {impl->http.get(), static_cast<httplib::Server*>(impl->https.get())}) {
    server->set_socket_options(socketOptions);
    // A client keeps its connection for a whole run, as the platform's servers let it.
    server->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    server->set_payload_max_length(options.maxBodyBytes);
    server->set_read_timeout(10, 0);
    server->set_write_timeout(10, 0);
    if (options.accessLog) server->set_logger(accessLog);
  }
  // The error message names the requested port, which is 0 when any free port was asked for.
  const int port = bind(*impl->http, options.port);
  if (port <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port));
  const int tlsPort = bind(*impl->https, options.tlsPort);
  if (tlsPort <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.tlsPort));

  // Built only after binding, so URLs derived from the ports use real numbers even when 0 was
  // requested.
  impl->state = std::make_unique<ServiceState>(options, std::move(*platform), port, tlsPort);
  ServiceState& state = *impl->state;
  if (!options.archiveFile.empty()) {
    auto archive = readArchive(options.archiveFile);
    if (!archive) return std::unexpected(archive.error());
    state.archiveOverride = std::move(*archive);
  }
  // set_mount_point returns false when the path is not a directory.
  if (!options.filesDir.empty() && !impl->http->set_mount_point("/files", options.filesDir.string())) {
    return std::unexpected("cannot serve " + options.filesDir.string() + ": not a folder");
  }
  // Captures state by reference. This holds because Impl keeps the state alive until Stop has
  // joined the server threads.
  impl->http->Get("/", [&state](const httplib::Request&, httplib::Response& response) {
    response.set_content("sdkgen-devservice: development stand-in for the platform's services\n"
                         "  /api      Cloud Foundry v2 API (log in here)\n"
                         "  /uaa      token service\n"
                         "  /" + state.options.cfProxyLabel + "  Cloud Foundry proxy\n"
                         "  /" + state.options.serviceLabel + "   SDK generation and validation service\n"
                         "  https://" + state.routeBase + "<route>  the apps' routes\n",
                         "text/plain");
  });
  AddTokenRoutes(*impl->http, state);
  AddCloudFoundryRoutes(*impl->http, state, "/api");
  AddCloudFoundryRoutes(*impl->http, state, "/" + options.cfProxyLabel);
  AddSdkGenRoutes(*impl->http, state);
  // App routes exist only on the HTTPS listener. Every other route is served over plain HTTP.
  AddAppRoutes(*impl->https, state);

  // Both sockets already listen, so requests queue until the accept loops run.
  impl->httpThread = std::thread([server = impl->http.get()] { server->listen_after_bind(); });
  impl->httpsThread = std::thread([server = impl->https.get()] { server->listen_after_bind(); });
  return std::unique_ptr<DevService>(new DevService(std::move(impl)));
}

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevService::~DevService() { Stop(); }

void DevService::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Both servers are stopped before either thread is joined, so neither join waits on a loop still
  // accepting.
  stopServer(*impl_->http);
  stopServer(*impl_->https);
  if (impl_->httpThread.joinable()) impl_->httpThread.join();
  if (impl_->httpsThread.joinable()) impl_->httpsThread.join();
}

int DevService::Port() const { return impl_->state->port; }
int DevService::TlsPort() const { return impl_->state->tlsPort; }
std::string DevService::BaseUrl() const { return impl_->state->baseUrl; }
std::string DevService::ApiUrl() const { return impl_->state->baseUrl + "/api"; }
std::string DevService::UaaUrl() const { return impl_->state->baseUrl + "/uaa"; }
// Built from TlsPort, the listening port, which differs from publicTlsPort when a proxy sits in
// front.
std::string DevService::AppsUrl() const { return "https://127.0.0.1:" + std::to_string(TlsPort()) + "/apps"; }
std::filesystem::path DevService::AuthorityFile() const { return impl_->authorityFile; }

}  // namespace devservice

#pragma once
// The development stand-in for every remote party of the plugin, on loopback: the token service
// (/uaa), the Cloud Foundry v2 API (/api and the proxy label), the SDK generation and validation
// service (the service label) on one HTTP port, and the apps' own routes on an HTTPS port.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace devservice {

struct ServiceOptions {
  std::filesystem::path platformFile;
  std::filesystem::path scratchDir;  // the certificate authority is written here as ca.pem
  int port = 0;                      // 0: a free port
  int tlsPort = 0;
  int pollsPerState = 1;  // status requests per waiting state of a generation job
  std::chrono::seconds tokenLifetime{3600};
  std::string cfProxyLabel = "cfproxy";
  std::string serviceLabel = "sdkgen";
  bool accessLog = true;  // one line per request on standard error

  // For measurements with a proxy in front (added latency): the ports that the URLs this service
  // hands out name (job, token and app-route URLs); 0 names the listening port itself.
  int publicPort = 0;
  int publicTlsPort = 0;
  std::size_t maxBodyBytes = 10 * 1024 * 1024;  // largest request body accepted
  // Definitions larger than this are reported valid without being parsed (0: always parse), so
  // that a measurement of the plugin with a large definition is not a measurement of our parser.
  std::size_t parseLimit = 0;
  std::filesystem::path filesDir;     // when set, served as it is under /files/
  std::filesystem::path archiveFile;  // when set, every finished job offers this archive
};

class DevService {
 public:
  static std::expected<std::unique_ptr<DevService>, std::string> Start(const ServiceOptions& options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  void Stop();

  int Port() const;
  int TlsPort() const;
  std::string BaseUrl() const;  // http://127.0.0.1:PORT
  std::string ApiUrl() const;   // what `nimbra login -a` takes
  std::string UaaUrl() const;
  std::string AppsUrl() const;  // https://127.0.0.1:TLSPORT/apps
  std::filesystem::path AuthorityFile() const;

  struct Impl;

 private:
  explicit DevService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace devservice

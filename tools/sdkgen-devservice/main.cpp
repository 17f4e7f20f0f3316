// sdkgen-devservice: serves every remote party of the SDK plugin on loopback until it is
// interrupted (SIGINT, SIGTERM or SIGHUP).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "devservice/service.hpp"
#include "support/files.hpp"

namespace {

// Printed to standard output for --help, and to standard error after any argument that is not
// accepted.
constexpr const char* kUsage =
    "usage: sdkgen-devservice [--port N] [--tls-port N] [--platform FILE] [--scratch DIR]\n"
    "                         [--polls-per-state N] [--token-lifetime SECONDS] [--info-file FILE]\n"
    "                         [--cf-proxy-label LABEL] [--service-label LABEL] [--quiet]\n"
    "                         [--public-port N] [--public-tls-port N] [--max-body-mib N]\n"
    "                         [--parse-limit-mib N] [--files DIR] [--archive FILE]\n"
    "\n"
    "Serves the platform's remote parties for the SDK plugin on 127.0.0.1: the Cloud Foundry API\n"
    "(/api, and /LABEL for the proxy), the token service (/uaa), the SDK generation and validation\n"
    "service (/LABEL) and, over HTTPS on a second port, the apps' routes. Ports default to free ones.\n"
    "The platform file describes users, organisations, spaces and apps. The HTTPS certificate\n"
    "authority is written to DIR/ca.pem (point SSL_CERT_FILE at it). --info-file receives key=value\n"
    "lines (url, api, uaa, apps, ca_file, port, tls_port, pid) once the service listens.\n"
    "\n"
    "For measurements: --public-port and --public-tls-port name a proxy's ports in the URLs the\n"
    "service hands out; --max-body-mib raises the largest request body (default 10); definitions\n"
    "larger than --parse-limit-mib are reported valid unparsed; --files serves DIR under /files/;\n"
    "--archive makes every finished job offer FILE as its SDK archive.\n";

// Accepts only when the whole text is a decimal number within [low, high]: "80x" fails on the
// leftover character and "65536" fails against 65535. Text with no digits, or too large for long,
// makes std::stol throw, and that throw also gives false. `value` is written only on success.
bool number(const std::string& text, int low, int high, int& value) {
  try {
    std::size_t used = 0;
    const long parsed = std::stol(text, &used);
    if (used != text.size() || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One key=value line each, with the pid of this process. It gives false when support::ReplaceFile
// returns no value.
bool writeInfo(const std::string& path, const devservice::DevService& service) {
  std::ostringstream out;
  out << "url=" << service.BaseUrl() << "\n"
      << "api=" << service.ApiUrl() << "\n"
      << "uaa=" << service.UaaUrl() << "\n"
      << "apps=" << service.AppsUrl() << "\n"
      << "ca_file=" << service.AuthorityFile().string() << "\n"
      << "port=" << service.Port() << "\n"
      << "tls_port=" << service.TlsPort() << "\n"
      << "pid=" << ::getpid() << "\n";
  // Written beside its final name and renamed, so a reader never sees half of it.
  return support::ReplaceFile(path, out.str(), 0644, "").has_value();
}

}  // namespace

// The steps run in this order: read the arguments, make the scratch directory, block the stop
// signals, start the service, print its URLs, write the info file, then sleep in sigwait until a
// signal comes and stop.
int main(int argc, char** argv) {
  devservice::ServiceOptions options;
  options.platformFile = DEVSERVICE_DEFAULT_PLATFORM;
  options.cfProxyLabel = DEVSERVICE_CF_PROXY_LABEL;
  options.serviceLabel = DEVSERVICE_SERVICE_LABEL;
  std::string infoFile;
  bool ownScratch = true;
  // An option that takes a value uses the next argv entry. If that value is missing or outside its
  // range, the matching branch is skipped and the argument ends up in the final else, which exits
  // with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    int seconds = 0;
    int mebibytes = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--quiet") {
      options.accessLog = false;
    } else if (arg == "--port" && hasValue && number(argv[i + 1], 0, 65535, options.port)) {
      ++i;
    } else if (arg == "--tls-port" && hasValue && number(argv[i + 1], 0, 65535, options.tlsPort)) {
      ++i;
    } else if (arg == "--polls-per-state" && hasValue && number(argv[i + 1], 0, 100, options.pollsPerState)) {
      ++i;
    } else if (arg == "--token-lifetime" && hasValue && number(argv[i + 1], 1, 365 * 24 * 3600, seconds)) {
      options.tokenLifetime = std::chrono::seconds(seconds);
      ++i;
    } else if (arg == "--public-port" && hasValue && number(argv[i + 1], 1, 65535, options.publicPort)) {
      ++i;
    } else if (arg == "--public-tls-port" && hasValue && number(argv[i + 1], 1, 65535, options.publicTlsPort)) {
      ++i;
    } else if (arg == "--max-body-mib" && hasValue && number(argv[i + 1], 1, 4096, mebibytes)) {
      // A shift by 20 turns MiB into bytes: 10 becomes 10485760.
      options.maxBodyBytes = static_cast<std::size_t>(mebibytes) << 20;
      ++i;
    } else if (arg == "--parse-limit-mib" && hasValue && number(argv[i + 1], 1, 4096, mebibytes)) {
      options.parseLimit = static_cast<std::size_t>(mebibytes) << 20;
      ++i;
    } else if (arg == "--files" && hasValue) {
      options.filesDir = argv[++i];
    } else if (arg == "--archive" && hasValue) {
      options.archiveFile = argv[++i];
    } else if (arg == "--platform" && hasValue) {
      options.platformFile = argv[++i];
    } else if (arg == "--scratch" && hasValue) {
      options.scratchDir = argv[++i];
      // A scratch directory named by the caller is left in place, both after a failed start and
      // after a stop.
      ownScratch = false;
    } else if (arg == "--info-file" && hasValue) {
      infoFile = argv[++i];
    } else if (arg == "--cf-proxy-label" && hasValue) {
      options.cfProxyLabel = argv[++i];
    } else if (arg == "--service-label" && hasValue) {
      options.serviceLabel = argv[++i];
    } else {
      std::cerr << "sdkgen-devservice: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (ownScratch) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the directory goes under /tmp. mkdtemp replaces the
    // XXXXXX in place, so `pattern` then holds the created path.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sdkgen-devservice.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("sdkgen-devservice: mkdtemp");
      return 1;
    }
    options.scratchDir = pattern;
  }

  // The listeners' threads inherit this mask, so the signals reach only sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, a write to a connection the peer has closed does not end the whole
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // Start runs after the mask is set. On failure its error is printed, and the scratch directory
  // is removed only when this process created it.
  auto service = devservice::DevService::Start(options);
  if (!service) {
    std::cerr << "sdkgen-devservice: " << service.error() << "\n";
    if (ownScratch) std::filesystem::remove_all(options.scratchDir);
    return 1;
  }
  // A reference to the running service that the result holds, used for its URLs and file paths.
  const auto& s = **service;
  std::cout << "sdkgen-devservice serving " << s.BaseUrl() << "\n"
            << "  API endpoint (nimbra login -a): " << s.ApiUrl() << "\n"
            << "  token service:                  " << s.UaaUrl() << "\n"
            << "  Cloud Foundry proxy:            " << s.BaseUrl() << "/" << options.cfProxyLabel << "\n"
            << "  SDK generation service:         " << s.BaseUrl() << "/" << options.serviceLabel << "\n"
            << "  app routes (HTTPS):             " << s.AppsUrl() << "/<route>\n"
            << "  certificate authority:          " << s.AuthorityFile().string() << "\n"
            << "  platform:                       " << options.platformFile.string() << "\n"
            << std::flush;
  // The info file is written only after Start has succeeded and the URLs have been printed.
  if (!infoFile.empty() && !writeInfo(infoFile, s)) {
    std::cerr << "sdkgen-devservice: cannot write " << infoFile << "\n";
    return 1;
  }

  int received = 0;
  // Sleeps until SIGINT, SIGTERM or SIGHUP is pending. The signal number is stored in `received`
  // but not used, and each of the three leads to the same stop.
  sigwait(&signals, &received);
  (*service)->Stop();
  if (ownScratch) std::filesystem::remove_all(options.scratchDir);
  std::cout << "sdkgen-devservice stopped\n";
  return 0;
}

// How the development service treats a connection: a client may keep it for a whole run, and
// every answer leaves at once (a measurement of the plugin against it must not measure it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devservice/service.hpp"
#include "support/temp_dir.hpp"

namespace devservice {
namespace {

// Owns one socket descriptor and closes it when the test ends, even after a failed assertion, so
// no connection to the service is left open. Copying is deleted so two owners can never close the
// same descriptor. A negative descriptor, as connectToService returns on failure, is held but
// never closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns the IPv4 port of the socket's own end, or of its peer's end when peer is true, in host
// byte order. A failed lookup gives -1, which no real port equals, so the scan below can pass
// files, pipes and other descriptors through it.
int localPort(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return -1;
  // Another family would not have its port in sin_port, so only IPv4 addresses give a port.
  if (address.sin_family != AF_INET) return -1;
  return ntohs(address.sin_port);
}

class DevServiceConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "platform.json") << R"({"users": [], "organizations": []})";
    ServiceOptions options;
    options.platformFile = dir_ / "platform.json";
    options.scratchDir = dir_ / "scratch";
    options.accessLog = false;
    auto started = DevService::Start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
  }

  void TearDown() override {
    service_.reset();
  }

  // Opens a fresh TCP connection to the service on the loopback address and returns its
  // descriptor, or -1 if connecting fails.
  int connectToService() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service_->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With a five-second receive timeout, a service that never answers makes recv in exchange fail
    // instead of blocking, so the test fails rather than hangs.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Sends one request and reads its whole answer (headers and a body of Content-Length bytes).
  static std::string exchange(int fd, const std::string& path) {
    // HTTP/1.1 keeps connections open by default, so no Connection header is sent. Whether the
    // connection stays open is left to the service.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a send on a connection the service has closed into an error return
    // instead of a SIGPIPE that would end the test process. A short or failed send gives an empty
    // answer.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    std::string answer;
    char buffer[4096];
    // Stops once the blank line after the headers has arrived and the Content-Length body has
    // followed it. For example, with headers ending at offset 100 and Content-Length 20, it stops
    // at 124 buffered bytes. At most 1000 reads are made.
    for (int reads = 0; reads < 1000; ++reads) {
      const auto end = answer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto field = answer.find("Content-Length: ");
        // A Content-Length found after the end of the headers belongs to the body, so the answer
        // is taken as having no body.
        if (field == std::string::npos || field > end) return answer;
        // 16 is the length of "Content-Length: ", so stoul starts at the digits and stops at the
        // carriage return.
        const std::size_t length = std::stoul(answer.substr(field + 16));
        if (answer.size() >= end + 4 + length) return answer;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero means the service closed the connection, and a negative value includes the receive
      // timeout. Either ends the exchange with an empty string.
      if (got <= 0) return "";
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return "";
  }

  testsupport::TempDir scratch_;
  // Declared after scratch_ because members initialise in declaration order, so the temporary
  // directory exists before its path is read.
  std::filesystem::path dir_ = scratch_.Path();
  std::unique_ptr<DevService> service_;
};

TEST_F(DevServiceConnectionTest, OneKeptAliveConnectionServesAWholeRunOfRequests) {
  const Socket client(connectToService());
  ASSERT_GE(client.get(), 0);
  // More than cpp-httplib's default of five requests per connection.
  for (int i = 1; i <= 40; ++i) {
    const std::string answer = exchange(client.get(), "/api/v2/info");
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << "request " << i << ": " << answer;
    // An answer carrying "Connection: close" would force the next request onto a new connection.
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << "request " << i;
  }
}

TEST_F(DevServiceConnectionTest, AcceptedConnectionsSendEachWriteAtOnce) {
  const Socket client(connectToService());
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(exchange(client.get(), "/api/v2/info").starts_with("HTTP/1.1 200"));
  // All accepted sockets share the service's port, so the client's own port is what singles out
  // this connection.
  const int clientPort = localPort(client.get(), false);

  // The service runs in this process: find its end of the connection among our descriptors.
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    // The service's end of this connection has the service port locally and the client's port as
    // its peer. Descriptors that are not IPv4 sockets fail both checks through the -1 from
    // localPort.
    if (fd == client.get() || localPort(fd, false) != service_->Port() || localPort(fd, true) != clientPort) continue;
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    // With TCP_NODELAY off, the kernel may hold a small write back until earlier data is
    // acknowledged, which delays each answer.
    EXPECT_NE(noDelay, 0) << "Nagle's algorithm holds a body back until the header is acknowledged";
    ++checked;
  }
  // Exactly one match shows that the option was read on the service's end of this very connection.
  EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace devservice

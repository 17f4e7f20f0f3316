// Connections kept for the run: requests to one origin share a connection, TLS sessions are
// resumed, and neither a proxy change nor a redirect lets a connection carry anything to another
// origin.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/http/http.hpp"
#include "support/loopback_server.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/unique_fd.hpp"
#include "unit/kit_http/http_fixture.hpp"

namespace kit::http {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::At;
using testsupport::LoopbackServer;
using testsupport::ScopedEnv;

// A TCP relay on 127.0.0.1 in front of a server on 127.0.0.1: it counts the connections it
// accepts and the bytes each one carries back from the server. Every wait is bounded by kLifetime.
class CountingRelay {
 public:
  explicit CountingRelay(int serverPort) : serverPort_(serverPort) {
    testsupport::LoopbackListener listener = testsupport::ListenOnLoopback(16);
    listener_ = std::move(listener.fd);
    port_ = listener.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~CountingRelay() {
    stop_ = true;
    thread_.join();
  }
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  std::string Url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::size_t Accepted() const {
    std::lock_guard lock(mutex_);
    return bytesBack_.size();
  }
  // Per accepted connection, in order: the bytes that came back from the server.
  std::vector<std::uint64_t> BytesBack() const {
    std::lock_guard lock(mutex_);
    return bytesBack_;
  }

 private:
  static constexpr auto kLifetime = 60s;

  struct Pipe {
    support::UniqueFd client;
    support::UniqueFd server;
    bool clientOpen = true;  // the client may still send
    bool serverOpen = true;  // the server may still send
    std::size_t index = 0;
  };

  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Accept() {
    support::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) return;
    support::UniqueFd server = testsupport::ConnectToLoopback(serverPort_);
    if (!server.Valid()) return;
    std::lock_guard lock(mutex_);
    Pipe& pipe = pipes_.emplace_back();
    pipe.client = std::move(client);
    pipe.server = std::move(server);
    pipe.index = bytesBack_.size();
    bytesBack_.push_back(0);
  }

  // Moves what is waiting from one side to the other; false once that side has closed.
  bool Forward(Pipe& pipe, bool fromServer) {
    char buffer[64 * 1024];
    const int from = fromServer ? pipe.server.Get() : pipe.client.Get();
    const int to = fromServer ? pipe.client.Get() : pipe.server.Get();
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::shutdown(to, SHUT_WR);
      return false;
    }
    if (fromServer) {
      std::lock_guard lock(mutex_);
      bytesBack_[pipe.index] += static_cast<std::uint64_t>(n);
    }
    if (!SendAll(to, buffer, static_cast<std::size_t>(n))) {
      ::shutdown(from, SHUT_RD);
      return false;
    }
    return true;
  }

  void Serve() {
    const auto deadline = std::chrono::steady_clock::now() + kLifetime;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> entries{{listener_.Get(), POLLIN, 0}};
      std::vector<std::pair<Pipe*, bool>> owners{{nullptr, false}};
      for (Pipe& pipe : pipes_) {
        if (pipe.clientOpen) {
          entries.push_back({pipe.client.Get(), POLLIN, 0});
          owners.emplace_back(&pipe, false);
        }
        if (pipe.serverOpen) {
          entries.push_back({pipe.server.Get(), POLLIN, 0});
          owners.emplace_back(&pipe, true);
        }
      }
      if (::poll(entries.data(), entries.size(), 20) <= 0) continue;
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        auto [pipe, fromServer] = owners[i];
        if (!Forward(*pipe, fromServer)) (fromServer ? pipe->serverOpen : pipe->clientOpen) = false;
      }
      pipes_.remove_if([](const Pipe& pipe) { return !pipe.clientOpen && !pipe.serverOpen; });
      if (entries[0].revents != 0) Accept();
    }
  }

  int serverPort_;
  int port_ = 0;
  support::UniqueFd listener_;
  std::list<Pipe> pipes_;  // touched by the relay's thread only
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> bytesBack_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ConnectionTest : public testsupport::LoopbackHttpTest {};

TEST_F(ConnectionTest, RequestsToOneOriginGoOverOneConnection) {
  // Five requests: the most the loopback server answers on one connection.
  CountingRelay relay(server.Port());
  server.On("GET", "/exists", Answer::Text(200, "a short definition, drained unread"));
  server.On("GET", "/moved", Answer::Redirect(302, "/here"));
  server.On("GET", "/here", Answer::Text(200, "here"));
  server.On("POST", "/upload", Answer::Json(201, "{}"));
  server.On("POST", "/raw", Answer::Json(200, "{}"));

  // A caller that wants only the status (the definition check).
  StreamHandlers statusOnly;
  statusOnly.onResponse = [](long, const Headers&) { return false; };
  const auto status = SendStreaming(At(relay.Url("/exists")), statusOnly);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 200);

  const auto moved = Send(At(relay.Url("/moved")));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->body, "here");

  Request upload = At(relay.Url("/upload"), "POST");
  upload.files = {{"file", "api.yaml", "", "openapi: 3.0.0\n"}};
  const auto uploaded = Send(upload);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
  EXPECT_EQ(uploaded->status, 201);

  Request raw = At(relay.Url("/raw"), "POST");
  raw.headers = {{"Content-Type", "application/json"}};
  raw.body = "{}";
  ASSERT_TRUE(Send(raw).has_value());

  EXPECT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(relay.Accepted(), 1u);
}

TEST_F(ConnectionTest, ARequestSentOnceTakesANewConnectionAndLeavesItForLaterOnes) {
  CountingRelay relay(server.Port());
  server.On("GET", "/status", Answer::Text(200, "running"));
  server.On("POST", "/jobs", Answer::Json(201, "{}"));
  ASSERT_TRUE(Send(At(relay.Url("/status"))).has_value());
  Request create = At(relay.Url("/jobs"), "POST");
  create.headers = {{"Content-Type", "application/json"}};
  create.body = "{}";
  create.sendOnce = true;
  const auto created = Send(create);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(created->status, 201);
  ASSERT_TRUE(Send(At(relay.Url("/status"))).has_value());
  EXPECT_EQ(relay.Accepted(), 2u);
}

TEST_F(ConnectionTest, TheMainThreadKeepsItsConnectionsWhicheverThreadSendsFirst) {
  // In a fresh process, so that the worker's request is the first the process sends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server.On("GET", "/status", Answer::Text(200, "running"));
  // Exits with the number of connections that two requests of the main thread took.
  const auto mainThreadConnections = [this] {
    int connections = 100;  // a request failed
    {
      CountingRelay worker(server.Port());
      std::thread([&] { (void)Send(At(worker.Url("/status"))); }).join();
      CountingRelay relay(server.Port());
      if (Send(At(relay.Url("/status"))).has_value() && Send(At(relay.Url("/status"))).has_value()) {
        connections = static_cast<int>(relay.Accepted());
      }
    }
    std::_Exit(connections);
  };
  EXPECT_EXIT(mainThreadConnections(), ::testing::ExitedWithCode(1), "");
}

TEST_F(ConnectionTest, KeptConnectionsCarryCredentialsOnlyToTheirOwnOrigin) {
  LoopbackServer other;
  CountingRelay service(server.Port());
  CountingRelay elsewhere(other.Port());
  server.On("GET", "/start", Answer::Redirect(302, elsewhere.Url("/away")));
  other.On("GET", "/away", Answer::Redirect(307, service.Url("/back")));
  server.On("GET", "/back", Answer::Text(200, "back"));
  other.On("GET", "/plain", Answer::Text(200, "plain"));

  Request request = At(service.Url("/start"));
  request.headers = {{"Authorization", "Bearer secret"}};
  const auto response = Send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "back");
  // Then a request of its own to the other origin, over the connection the redirect opened.
  ASSERT_TRUE(Send(At(elsewhere.Url("/plain"))).has_value());

  EXPECT_EQ(server.Requests("GET", "/back").at(0).Header("Authorization"), "Bearer secret");
  ASSERT_EQ(other.Requests().size(), 2u);
  for (const auto& got : other.Requests()) EXPECT_FALSE(got.HasHeader("Authorization")) << got.path;
  EXPECT_EQ(service.Accepted(), 1u);
  EXPECT_EQ(elsewhere.Accepted(), 1u);
}

TEST_F(ConnectionTest, AChangedProxyIsUsedAtOnce) {
  LoopbackServer proxy;
  proxy.On("GET", "http://sdkgen.example.invalid/status", Answer::Text(200, "via proxy"));
  CountingRelay first(proxy.Port());
  CountingRelay second(proxy.Port());
  ScopedEnv lower("http_proxy", std::nullopt);
  ScopedEnv noProxy("NO_PROXY", std::nullopt);
  ScopedEnv noProxyLower("no_proxy", std::nullopt);
  const std::string target = "http://sdkgen.example.invalid/status";

  {
    ScopedEnv httpProxy("HTTP_PROXY", first.Url(""));
    ASSERT_TRUE(Send(At(target)).has_value());
  }
  {
    ScopedEnv httpProxy("HTTP_PROXY", second.Url(""));
    const auto response = Send(At(target));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "via proxy");
  }
  {
    ScopedEnv httpProxy("HTTP_PROXY", first.Url(""));
    ASSERT_TRUE(Send(At(target)).has_value());
    // Excluded from the proxy, the request goes direct and finds no such host, rather than
    // taking the proxy's open connection.
    ScopedEnv excluded("NO_PROXY", "example.invalid");
    const auto direct = Send(At(target));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message, "Could not resolve host: sdkgen.example.invalid");
  }
  EXPECT_EQ(proxy.Requests().size(), 3u);
  EXPECT_EQ(first.Accepted(), 1u);
  EXPECT_EQ(second.Accepted(), 1u);
}

TEST_F(ConnectionTest, TlsConnectionsAreKeptAndSessionsResumed) {
  const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
  LoopbackServer secure(LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"});
  secure.On("GET", "/spec", Answer::Text(200, "spec"));
  CountingRelay relay(secure.Port());
  ScopedEnv file("SSL_CERT_FILE", tls + "/cert.pem");

  // Each of the first two requests asks for its connection to close: the second connection
  // resumes the first one's session, so no certificate comes back on it.
  Request closing = At(relay.Url("/spec", "https"));
  closing.headers = {{"Connection", "close"}};
  for (int i = 0; i < 2; ++i) {
    const auto response = Send(closing);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "spec");
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(At(relay.Url("/spec", "https"))).has_value());

  EXPECT_EQ(relay.Accepted(), 3u);
  const auto bytes = relay.BytesBack();
  ASSERT_EQ(bytes.size(), 3u);
  // The certificate alone is 811 bytes, with its signature over the handshake some 1,100.
  EXPECT_LT(bytes[1] + 600, bytes[0]) << bytes[0] << " " << bytes[1];
}

}  // namespace
}  // namespace kit::http

/*
 * Plays one scripted HTTP exchange on a loopback port from a background thread. It accepts a
 * single connection and reads up to the end of the request head. It then sends each step's bytes
 * followed by that step's pause, and finally stays silent until the client closes. Every wait is
 * cut into 20 ms slices checked against stop_ and a 30 s deadline counted from construction, so
 * the destructor or the deadline ends the thread soon after. ClientHungUp joins the thread before
 * reading the flag the thread sets.
 */
#include "scripted_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

#include "loopback_socket.hpp"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Bounds the serving thread even when no client ever comes or never leaves.
constexpr auto kLifetime = 30s;
constexpr auto kSlice = 20ms;

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Step> script)
    : script_(std::move(script)), deadline_(std::chrono::steady_clock::now() + kLifetime) {
  // Room for 4 waiting connections, though Serve accepts only one.
  LoopbackListener listener = ListenOnLoopback(4);
  listener_ = std::move(listener.fd);
  port_ = listener.port;
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool ScriptedServer::ClientHungUp() {
  // Joining waits until the client left, a send failed, or time ran out, so the flag read after it
  // is final.
  if (thread_.joinable()) thread_.join();
  return clientHungUp_;
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool ScriptedServer::Running() const { return !stop_ && std::chrono::steady_clock::now() < deadline_; }

bool ScriptedServer::AwaitReadable(int fd) const {
  while (Running()) {
    pollfd entry{fd, POLLIN, 0};
    // Each poll waits at most one slice, so stop_ and the deadline are checked again every 20 ms.
    if (::poll(&entry, 1, static_cast<int>(kSlice.count())) > 0) return true;
  }
  return false;
}

bool ScriptedServer::Pause(std::chrono::milliseconds pause) const {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (Running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kSlice);
  return Running();
}

void ScriptedServer::Serve() {
  if (!AwaitReadable(listener_.Get())) return;
  support::UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.Valid()) return;
  // The request's head (and whatever body came with it) is read and ignored.
  std::string received;
  char buffer[4096];
  // Stops at the first blank line; a head that never ends keeps this loop going until stop or
  // deadline.
  while (received.find("\r\n\r\n") == std::string::npos && AwaitReadable(connection.Get())) {
    const ssize_t n = ::recv(connection.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t i = 0; i < script_.size(); ++i) {
    const std::string& bytes = script_[i].bytes;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A send shorter than the
    // step also counts as a hang-up.
    if (::send(connection.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      clientHungUp_ = true;  // the client closed the connection before the script's end
      return;
    }
    // Set before the last step's pause, so it already holds while the server still waits.
    if (i + 1 == script_.size()) delivered_ = true;
    if (!Pause(script_[i].pause)) return;
  }
  delivered_ = true;  // also for an empty script
  // Silent, the connection open, until the client leaves.
  while (AwaitReadable(connection.Get())) {
    // recv returns 0 when the client closes and below 0 on a reset; either counts as the client
    // leaving.
    if (::recv(connection.Get(), buffer, sizeof buffer, 0) <= 0) {
      clientHungUp_ = true;
      return;
    }
  }
}

}  // namespace testsupport

// A TCP server on 127.0.0.1 that answers one connection with a script (bytes, each followed by a
// pause) and then keeps it open and silent until it is destroyed: a peer that stalls, not one
// that leaves, which an HTTP server library cannot play. Every wait is bounded by 30 seconds
// from construction.
//
//   testsupport::ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"}});
//   ... a client of server.Url("/download") waits for twelve bytes that never come ...
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace testsupport {

class ScriptedServer {
 public:
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
  explicit ScriptedServer(std::vector<Step> script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string Url(const std::string& path) const;
  // Every step's bytes have been sent (the peer now waits on a silent connection).
  bool Delivered() const { return delivered_; }
  // Waits until the server is done with its connection: true when the client closed it first
  // (mid-script too), false when the server's lifetime ran out while the client still held it.
  bool ClientHungUp();

 private:
  bool Running() const;
  // Waits until `fd` is readable; false when the server stops first.
  bool AwaitReadable(int fd) const;
  bool Pause(std::chrono::milliseconds pause) const;
  void Serve();

  const std::vector<Step> script_;
  const std::chrono::steady_clock::time_point deadline_;
  support::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> delivered_{false};
  bool clientHungUp_ = false;  // written by the server's thread before it ends
  std::thread thread_;
};

}  // namespace testsupport

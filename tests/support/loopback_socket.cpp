/*
 * Makes plain TCP listeners and connections on 127.0.0.1. ListenOnLoopback binds port 0 so that
 * the kernel picks a free port, then reads that port back with getsockname. ConnectToLoopback
 * reports failure with an invalid descriptor instead of throwing.
 */
#include "loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

namespace testsupport {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Both address and port are put in network byte order.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

LoopbackListener ListenOnLoopback(int backlog) {
  LoopbackListener listener;
  listener.fd = support::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The checks short-circuit in order: socket, bind, listen, getsockname. The first that fails
  // throws, and later calls are not made.
  if (!listener.fd.Valid() || ::bind(listener.fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.fd.Get(), backlog) != 0 ||
      ::getsockname(listener.fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // getsockname filled `address` with the port the kernel chose; ntohs turns it back to host
  // order.
  listener.port = ntohs(address.sin_port);
  return listener;
}

support::UniqueFd ConnectToLoopback(int port) {
  support::UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (!connection.Valid() ||
      ::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A refused or failed connect gives a default, not Valid() descriptor, so the caller can test
    // for it.
    return support::UniqueFd();
  }
  return connection;
}

}  // namespace testsupport

// Plain TCP sockets on 127.0.0.1, for the servers a test plays byte by byte (a peer that stalls,
// a relay that counts connections) where an HTTP server library cannot.
#pragma once

#include "support/unique_fd.hpp"

namespace testsupport {

struct LoopbackListener {
  support::UniqueFd fd;
  int port = 0;
};

// A socket listening on a free port of 127.0.0.1 with room for `backlog` waiting connections;
// throws std::runtime_error when it cannot be had.
LoopbackListener ListenOnLoopback(int backlog);

// A connection to 127.0.0.1:`port`; not Valid() when it cannot be made.
support::UniqueFd ConnectToLoopback(int port);

}  // namespace testsupport

// sdkgen_loopback_serve [SECONDS]: serves "/" with 200 "ok" on 127.0.0.1, prints the URL, and
// stops by itself after SECONDS (default 120).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/loopback_server.hpp"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  testsupport::LoopbackServer server;
  server.On("GET", "/", testsupport::Answer::Text(200, "ok"));
  std::printf("%s/\n", server.Url().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 120));
  return 0;
}

// sdkgen_one_request URL: one GET through the HTTP layer; prints the status, exits 0 on an answer.
#include <cstdio>

#include "kit/http/http.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  kit::http::Request request;
  request.url = argv[1];
  const auto response = kit::http::Send(request);
  if (!response) {
    std::fprintf(stderr, "%s\n", response.error().message.c_str());
    return 1;
  }
  std::printf("%ld\n", response->status);
  return 0;
}

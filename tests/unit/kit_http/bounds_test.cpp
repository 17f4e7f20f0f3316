// The limits that keep a request from holding the process forever or growing it without end:
// an answer read into memory stops at its limit, and a transfer that stalls fails.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kit/http/http.hpp"
#include "support/loopback_server.hpp"
#include "support/scripted_server.hpp"

namespace kit::http {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::LoopbackServer;
using testsupport::ScriptedServer;

class BoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Initialize().has_value()); }
};

// The error of a POST to a server that follows `script`, sent whole or streamed, with a
// one-second stall limit; "" when the request succeeded.
std::string StalledPost(const std::vector<ScriptedServer::Step>& script, bool streaming) {
  ScriptedServer server(script);
  Request request;
  request.method = "POST";
  request.url = server.Url("/sdkgen/api/generator/android");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"name":"petstore"})";
  request.stallTimeout = 1s;
  if (streaming) {
    const auto status = SendStreaming(request, StreamHandlers{});
    return status ? "" : status.error().message;
  }
  const auto response = Send(request);
  return response ? "" : response.error().message;
}

TEST_F(BoundsTest, ATransferThatStallsFailsAsATransportFailure) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const struct {
    const char* what;
    std::vector<ScriptedServer::Step> script;
  } cases[] = {
      {"the upload is taken and never answered", {}},
      {"the answer's head, then nothing", {{head}}},
      {"part of the body, then nothing", {{head + "0123456789"}}},
  };
  // curl measures the speed over the last few seconds, so each case takes several: they run
  // side by side.
  std::vector<std::pair<std::string, std::future<std::string>>> runs;
  for (const auto& c : cases) {
    for (const bool streaming : {false, true}) {
      runs.emplace_back(std::string(c.what) + (streaming ? ", streamed" : ", whole"),
                        std::async(std::launch::async, StalledPost, c.script, streaming));
    }
  }
  for (auto& [what, run] : runs) {
    const std::string error = run.get();
    EXPECT_TRUE(error.starts_with("Operation too slow")) << what << ": " << error;
  }
}

TEST_F(BoundsTest, ASlowTransferThatMovesGoesOn) {
  // Twelve bytes, one every quarter second: three seconds in all, against a two-second stall limit.
  std::vector<ScriptedServer::Step> script{{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"}};
  for (const char c : std::string("abcdefghijkl")) script.push_back({std::string(1, c), 250ms});
  ScriptedServer server(script);
  Request request;
  request.url = server.Url("/download/job-1");
  request.stallTimeout = 2s;
  const auto response = Send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "abcdefghijkl");
}

TEST_F(BoundsTest, AStoppedAnswerWhoseBodyStallsIsLeftAtOnce) {
  // The caller wants only the status; the short body it announces never comes. Reading it would
  // keep the connection, but waiting for it must not hold the caller.
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}});
  StreamHandlers statusOnly;
  statusOnly.onResponse = [](long, const Headers&) { return false; };
  Request request;
  request.url = server.Url("/openapi.json");
  const auto status = SendStreaming(request, statusOnly);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 200);
  EXPECT_TRUE(server.ClientHungUp());
}

TEST_F(BoundsTest, ARedirectsBodyIsReadOnlyBrieflyThenItsConnectionDropped) {
  // A redirect whose body keeps coming never stalls: it is cut at 64 KiB or after a second,
  // whichever comes first, and the redirect is followed all the same.
  LoopbackServer target;
  target.On("GET", "/here", Answer::Text(200, "here"));
  const std::string head = "HTTP/1.1 302 Found\r\nLocation: " + target.Url("/here") + "\r\n";
  const auto endless = [&](const std::string& chunk, std::chrono::milliseconds pause, int steps) {
    std::vector<ScriptedServer::Step> script{{head + "\r\n"}};
    for (int i = 0; i < steps; ++i) script.push_back({chunk, pause});
    return script;
  };
  const struct {
    const char* what;
    std::vector<ScriptedServer::Step> script;
  } cases[] = {
      // 3 MB in four seconds: past 64 KiB within a tenth of one.
      {"a fast endless body", endless(std::string(16 * 1024, 'x'), 20ms, 200)},
      // Ten seconds of a byte each tenth of a second: never 64 KiB, never a stall.
      {"a trickle", endless("x", 100ms, 100)},
      // Announced beyond what is worth reading: not waited for at all.
      {"an announced large body", {{"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/here") +
                                    "\r\nContent-Length: 100000000\r\n\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Request request;
    request.url = server.Url("/moved");
    request.stallTimeout = 2s;
    const auto response = Send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "here");
    EXPECT_TRUE(server.ClientHungUp());
    if (c.script.size() > 1) {
      EXPECT_FALSE(server.Delivered());  // left before the body's end
    }
  }
}

TEST_F(BoundsTest, SendReadsAnAnswerOnlyUpToItsLimit) {
  LoopbackServer server;
  const std::string fits(1000, 'x');
  const std::string over(1001, 'x');
  // Without a length the body ends when the connection closes.
  const auto closing = [](const std::string& body) {
    Answer answer;
    answer.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
    return answer;
  };
  const struct {
    const char* what;
    Answer answer;
    bool ok;
  } cases[] = {
      {"announced, at the limit", Answer::Json(200, fits), true},
      {"announced, one byte over", Answer::Json(200, over), false},
      {"an error body over", Answer::Json(500, over), false},
      {"unannounced, at the limit", closing(fits), true},
      {"unannounced, one byte over", closing(over), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.On("GET", "/v2/spaces/s/apps", c.answer);
    Request request;
    request.url = server.Url("/v2/spaces/s/apps");
    request.bodyLimit = 1000;
    const auto response = Send(request);
    if (c.ok) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, fits);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message, "response body exceeds the limit of 1000 bytes");
    }
  }
}

TEST_F(BoundsTest, TheDefaultLimitHoldsUnlessLiftedAndStreamingHasNone) {
  LoopbackServer server;
  const std::uint64_t size = kDefaultBodyLimit + 1;
  server.On("GET", "/big", Answer::Generated(size, "application/json"));
  Request request;
  request.url = server.Url("/big");

  const auto limited = Send(request);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message, "response body exceeds the limit of 32 MiB");

  request.bodyLimit = std::nullopt;
  const auto whole = Send(request);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->body.size(), size);

  request.bodyLimit = 1;  // not a limit of streaming
  std::uint64_t streamed = 0;
  StreamHandlers handlers;
  handlers.onData = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  const auto status = SendStreaming(request, handlers);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(streamed, size);
}

}  // namespace
}  // namespace kit::http

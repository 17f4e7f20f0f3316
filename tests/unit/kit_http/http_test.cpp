/*
 * Drives Send and SendStreaming against a loopback server that records each request, so every test
 * checks both what the caller got back and what went over the wire. The tests cover how a request
 * is encoded (headers, query, raw, form and multipart bodies), which failures come back as errors
 * carrying libcurl's text, and how redirects treat methods and the Authorization header. They also
 * cover how a streaming caller stops a transfer or throws from a handler, how URLs from outside
 * are percent-encoded, and how certificate trust and proxies follow environment variables. Each
 * test registers its answers with On or OnCall before it sends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "kit/http/http.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "unit/kit_http/http_fixture.hpp"

namespace kit::http {
namespace {

using testsupport::Answer;
using testsupport::At;
using testsupport::LoopbackServer;
using testsupport::ScopedEnv;

class HttpTest : public testsupport::LoopbackHttpTest {};

TEST_F(HttpTest, SendsMethodHeadersQueryAndRawBody) {
  server.On("POST", "/sdkgen/api/generator/upload/android", Answer::Json(201, R"({"job":{}})"));
  Request request = At(server.Url("/sdkgen/api/generator/upload/android"), "POST");
  request.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "text/x-yaml; charset=utf-8"}};
  request.query = {{"name", "a&b+c%d e"}};
  // The length is passed so the body keeps the bytes after the embedded NUL, and the server must
  // receive them unchanged.
  request.body = std::string("openapi: 3.0.0\n\0end", 20);

  const auto response = Send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"job":{}})");

  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  // Traced: "&" becomes %26, "+" becomes %2B, "%" becomes %25 and the blank becomes "+". The
  // server decodes it back to the original value on the next line.
  EXPECT_EQ(got[0].rawQuery, "name=a%26b%2Bc%25d+e");
  EXPECT_EQ(got[0].Query("name"), "a&b+c%d e");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer abc");
  EXPECT_EQ(got[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(got[0].body, std::string("openapi: 3.0.0\n\0end", 20));
  // The client sends no Expect header along with its body.
  EXPECT_FALSE(got[0].HasHeader("Expect"));
}

TEST_F(HttpTest, AddsTheQueryToTheUrlsOwnAndLabelsNoBodyItWasNotGiven) {
  server.On("POST", "/sdkgen/api/validate", Answer::Json(200, "{}"));
  Request request = At(server.Url("/sdkgen/api/validate?x=1#frag"), "POST");
  request.query = {{"url", "http://h/spec.json?a=1&b=2"}};
  ASSERT_TRUE(Send(request).has_value());
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  // The URL's own query comes first and the encoded query is appended after an "&". The fragment
  // "#frag" never reaches the server.
  EXPECT_EQ(got[0].rawQuery, "x=1&url=http%3A%2F%2Fh%2Fspec.json%3Fa%3D1%26b%3D2");
  EXPECT_EQ(got[0].Query("url"), "http://h/spec.json?a=1&b=2");
  // A POST with no body still states a zero length and gets no Content-Type.
  EXPECT_EQ(got[0].Header("Content-Length"), "0");
  EXPECT_FALSE(got[0].HasHeader("Content-Type"));
}

TEST_F(HttpTest, SendsFormFieldsUrlEncoded) {
  server.On("POST", "/oauth/token", Answer::Json(200, "{}"));
  Request request = At(server.Url("/oauth/token"), "POST");
  request.formFields = {{"refresh_token", "r+t/1"}, {"grant_type", "refresh_token"}, {"scope", ""}};
  ASSERT_TRUE(Send(request).has_value());
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  // Fields are sorted by key, as in EncodeQuery, and "r+t/1" becomes r%2Bt%2F1. The empty scope
  // still appears as "scope=".
  EXPECT_EQ(got[0].body, "grant_type=refresh_token&refresh_token=r%2Bt%2F1&scope=");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpTest, SendsMultipartFilePartsWithTheFileNameAsGiven) {
  server.On("POST", "/upload", Answer::Json(200, "{}"));
  Request request = At(server.Url("/upload"), "POST");
  // The length 8 keeps the NUL and the 0xFF byte, so the part must travel as raw bytes.
  const std::string bytes("{\"a\":\0\xFF}", 8);
  request.files = {{"file", R"(./specs/my "best" \api.json)", "application/octet-stream", bytes}};
  request.formFields = {{"note", "after the file"}};
  ASSERT_TRUE(Send(request).has_value());

  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Header("Content-Type").starts_with("multipart/form-data; boundary=")) << got[0].Header("Content-Type");
  ASSERT_EQ(got[0].parts.size(), 2u);
  // Inside the quoted filename, quotes and backslashes are escaped with a backslash. The parsed
  // fileName below comes back exactly as given.
  EXPECT_EQ(got[0].parts[0].contentDisposition, R"(form-data; name="file"; filename="./specs/my \"best\" \\api.json")");
  EXPECT_EQ(got[0].parts[0].fileName, R"(./specs/my "best" \api.json)");
  EXPECT_EQ(got[0].parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(got[0].parts[0].content, bytes);
  EXPECT_EQ(got[0].parts[1].name, "note");
  EXPECT_EQ(got[0].parts[1].fileName, "");
  EXPECT_EQ(got[0].parts[1].content, "after the file");
}

TEST_F(HttpTest, BrokenAnswersAreTransportFailuresWithCurlsText) {
  const struct {
    Answer answer;
    const char* text;
  } cases[] = {
      {Answer::ShortBody(100, "abc"), "transfer closed with 97 bytes remaining to read"},
      {Answer::EmptyReply(), "Empty reply from server"},
      {Answer::Reset("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"), "Recv failure: Connection reset by peer"},
  };
  // Each case is sent twice, once streamed and once whole, and both must fail with the same text.
  // ShortBody promises 100 bytes and sends 3, hence 97 remaining.
  for (const auto& c : cases) {
    server.On("GET", "/broken", c.answer);
    std::string received;
    StreamHandlers handlers;
    handlers.onData = [&](std::string_view chunk) {
      received.append(chunk);
      return true;
    };
    const auto status = SendStreaming(At(server.Url("/broken")), handlers);
    ASSERT_FALSE(status.has_value()) << c.text;
    EXPECT_EQ(status.error().message, c.text);
    const auto whole = Send(At(server.Url("/broken")));
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().message, c.text);
  }
}

TEST_F(HttpTest, NoServerAndForeignSchemesAreTransportFailures) {
  int closedPort = 0;
  {
    // The server is destroyed when this block ends, so nothing listens on its port when the
    // request below is sent.
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
  const auto refused = Send(At(refusedUrl));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(closedPort)))
      << refused.error().message;

  // Schemes other than http and https are refused.
  for (const char* url : {"ftp://127.0.0.1:1/x", "file:///etc/hostname", "dict://127.0.0.1:1/x"}) {
    const auto response = Send(At(url));
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_FALSE(response.error().message.empty());
  }
  const auto malformed = Send(At("http://exa mple.com/"));
  ASSERT_FALSE(malformed.has_value());
  const auto missingScheme = Send(At(server.Url("/x").substr(7)));
  ASSERT_FALSE(missingScheme.has_value());
  // None of the failing requests reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, RefusesHeadersThatWouldForgeOthers) {
  Request request = At(server.Url("/x"));
  request.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  const auto response = Send(request);
  ASSERT_FALSE(response.has_value());
  // The error names the header but not its value, so the token never shows up in the message.
  EXPECT_EQ(response.error().message, "invalid header field value for \"Authorization\"");
  EXPECT_EQ(response.error().message.find("Bearer"), std::string::npos);
  // A header name containing a blank is refused too.
  request.headers = {{"Bad Name", "v"}};
  EXPECT_FALSE(Send(request).has_value());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, RedirectsKeepAuthorizationOnlyForTheSameOrigin) {
  LoopbackServer other;
  // The chain goes /start to /same on the same origin, then to another port, then back with a 307.
  // Authorization is sent, dropped, then sent again, while X-Trace follows every hop.
  server.On("GET", "/start", Answer::Redirect(302, "/same"));
  server.On("GET", "/same", Answer::Redirect(301, other.Url("/elsewhere")));
  other.On("GET", "/elsewhere", Answer::Redirect(307, server.Url("/back")));
  server.On("GET", "/back", Answer::Text(200, "done"));

  Request request = At(server.Url("/start"));
  request.headers = {{"Authorization", "Bearer secret"}, {"X-Trace", "t1"}};
  const auto response = Send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "done");

  EXPECT_EQ(server.Requests("GET", "/same").at(0).Header("Authorization"), "Bearer secret");
  const auto elsewhere = other.Requests("GET", "/elsewhere").at(0);
  EXPECT_FALSE(elsewhere.HasHeader("Authorization"));  // another port on the same host
  EXPECT_EQ(elsewhere.Header("X-Trace"), "t1");
  EXPECT_EQ(server.Requests("GET", "/back").at(0).Header("Authorization"), "Bearer secret");
}

TEST_F(HttpTest, RedirectToAnotherHostNameDropsAuthorization) {
  // localhost and 127.0.0.1 reach the same server but are different hosts.
  server.On("GET", "/start", Answer::Redirect(302, "http://localhost:" + std::to_string(server.Port()) + "/next"));
  server.On("GET", "/next", Answer::Text(200, "ok"));
  Request request = At(server.Url("/start"));
  request.headers = {{"Authorization", "Bearer secret"}};
  ASSERT_TRUE(Send(request).has_value());
  // Credentials go by host name, not by the server the name reaches.
  EXPECT_FALSE(server.Requests("GET", "/next").at(0).HasHeader("Authorization"));
}

TEST_F(HttpTest, RedirectMethodRules) {
  server.On("POST", "/see-other", Answer::Redirect(303, "/target"));
  server.On("POST", "/temporary", Answer::Redirect(307, "/target"));
  server.On("GET", "/target", Answer::Text(200, "got"));
  server.On("POST", "/target", Answer::Text(200, "posted"));
  Request request = At(server.Url("/see-other"), "POST");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{\"a\":1}";

  // A 303 turns the POST into a GET and drops its body and Content-Type.
  auto response = Send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "got");
  auto target = server.Requests("GET", "/target");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].body, "");
  EXPECT_FALSE(target[0].HasHeader("Content-Type"));

  request.url = server.Url("/temporary");
  // A 307 repeats the POST with its body and headers.
  response = Send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "posted");
  target = server.Requests("POST", "/target");
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].body, "{\"a\":1}");
  EXPECT_EQ(target[0].Header("Content-Type"), "application/json");
}

TEST_F(HttpTest, FollowsTenRedirectsAndNoMore) {
  server.OnCall("GET", "/hop", [](const testsupport::RecordedRequest& r) {
    const int left = std::stoi(r.Query("left"));
    // Each hop answers with one fewer left, so left=N takes N redirects before the 200.
    return left == 0 ? Answer::Text(200, "arrived") : Answer::Redirect(302, "/hop?left=" + std::to_string(left - 1));
  });
  const auto ten = Send(At(server.Url("/hop?left=10")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->body, "arrived");

  server.ClearRequests();
  // left=11 needs eleven redirects. The client sends the first request and follows ten, so the
  // server sees 11 requests and the eleventh redirect ends in an error.
  const auto eleven = Send(At(server.Url("/hop?left=11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().message, "Maximum (10) redirects followed");
  EXPECT_EQ(server.Requests().size(), 11u);

  server.On("GET", "/to-ftp", Answer::Redirect(302, "ftp://127.0.0.1:1/file"));
  // A redirect to an ftp URL is refused, just like a direct ftp request.
  EXPECT_FALSE(Send(At(server.Url("/to-ftp"))).has_value());
}

// A caller that checks each hop itself gets the redirect as the answer, and nothing is sent to
// its target.
TEST_F(HttpTest, ARedirectNotToBeFollowedIsTheAnswer) {
  server.On("GET", "/target", Answer::Text(200, "arrived"));
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.ClearRequests();
    Answer moved = Answer::Text(status, "moved to /target");
    moved.headers.emplace_back("Location", "/target?from=" + std::to_string(status));
    server.On("GET", "/moved", moved);
    Request request = At(server.Url("/moved"));
    // With followRedirects false, the 3xx and its Location header come back as the response.
    request.followRedirects = false;
    const auto response = Send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "moved to /target");
    std::string location;
    for (const auto& [name, value] : response->headers) {
      if (name == "Location") location = value;
    }
    EXPECT_EQ(location, "/target?from=" + std::to_string(status));
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST_F(HttpTest, StreamingStopsWhenTheCallerSaysSo) {
  server.On("GET", "/big", Answer::Generated(10 * 1024 * 1024));
  bool sawData = false;
  StreamHandlers handlers;
  // onResponse returns false for a 200, which ends the transfer before any body arrives. The call
  // still succeeds and returns the status.
  handlers.onResponse = [](long status, const Headers&) { return status != 200; };
  handlers.onData = [&](std::string_view) { return sawData = true; };
  const auto status = SendStreaming(At(server.Url("/big")), handlers);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 200);
  EXPECT_FALSE(sawData);

  std::uint64_t total = 0;
  handlers.onResponse = nullptr;
  handlers.onData = [&](std::string_view chunk) {
    total += chunk.size();
    // Returning false stops the transfer without an error. One chunk can push total past 100000,
    // hence the bounds below rather than an exact count.
    return total < 100000;  // the caller gives up part way
  };
  const auto aborted = SendStreaming(At(server.Url("/big")), handlers);
  ASSERT_TRUE(aborted.has_value()) << aborted.error().message;
  EXPECT_GE(total, 100000u);
  EXPECT_LT(total, 10u * 1024 * 1024);
}

TEST_F(HttpTest, WhatAHandlerThrowsReachesTheCallerOnceCurlHasReturned) {
  // Memory running out inside a handler, say, while curl calls it: the exception must never unwind
  // through curl's own code, which would be left mid-transfer.
  server.On("GET", "/big", Answer::Generated(1024 * 1024));
  for (const bool atTheHeaders : {true, false}) {
    SCOPED_TRACE(atTheHeaders ? "at the headers" : "in the body");
    StreamHandlers handlers;
    handlers.onResponse = [&](long, const Headers&) {
      // One pass throws from onResponse. The other throws from onData after onResponse has
      // returned true.
      if (atTheHeaders) throw std::bad_alloc();
      return true;
    };
    handlers.onData = [](std::string_view) -> bool { throw std::bad_alloc(); };
    // The exception reaches the caller with its own type, after SendStreaming has left curl.
    EXPECT_THROW((void)SendStreaming(At(server.Url("/big")), handlers), std::bad_alloc);
    // curl was left in order: the next request to the same origin goes through.
    const auto after = Send(At(server.Url("/big")));
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ(after->body.size(), 1024u * 1024);
  }
}

TEST_F(HttpTest, UrlsFromOutsideArePercentEncodedOnce) {
  const struct {
    std::string given;  // after the server's origin
    const char* path;   // as it arrives
    const char* query;
  } cases[] = {
      {"/files/my sdk.zip", "/files/my%20sdk.zip", ""},
      {"/files/my%20sdk.zip", "/files/my%20sdk.zip", ""},  // already encoded: not again
      {"/files/caf\xC3\xA9 100%25.zip", "/files/caf%c3%a9%20100%25.zip", ""},
      {"/dl?name=my sdk&sig=a%2Bb", "/dl", "name=my+sdk&sig=a%2Bb"},
      {"/docs/open api.json#the intro", "/docs/open%20api.json", ""},  // the fragment is never sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    server.ClearRequests();
    // Traced cases: a blank becomes %20, an existing %20 or %25 is kept, bytes above 0x7F are
    // escaped in lower-case hex, a blank in the query becomes "+", and the fragment is cut off.
    const auto response = Send(At(server.Url(c.given)));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    const auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, c.path);
    EXPECT_EQ(got[0].rawQuery, c.query);
  }

  // A redirect target is read the same way, and stays the same origin.
  server.ClearRequests();
  // The route is registered under the encoded path, so it only answers if "/job 1" was sent as
  // "/job%201".
  server.On("GET", "/job%201", Answer::Redirect(302, "/files/new sdk.zip"));
  server.On("GET", "/files/new%20sdk.zip", Answer::Text(200, "archive"));
  Request request = At(server.Url("/job 1"));
  request.headers = {{"Authorization", "Bearer secret"}};
  const auto redirected = Send(request);
  ASSERT_TRUE(redirected.has_value()) << redirected.error().message;
  EXPECT_EQ(redirected->body, "archive");
  ASSERT_EQ(server.Requests("GET", "/files/new%20sdk.zip").size(), 1u);
  // The encoded relative target stays on the same origin, so the token is kept.
  EXPECT_EQ(server.Requests("GET", "/files/new%20sdk.zip")[0].Header("Authorization"), "Bearer secret");

  // Control characters are never sent on.
  server.ClearRequests();
  // A tab, a CR LF or a DEL in the path makes the send fail before any request leaves.
  for (const char* path : {"/a\tb", "/a\r\nX-Evil: 1", "/a\x7F"}) {
    EXPECT_FALSE(Send(At(server.Url(path))).has_value()) << path;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, ChecksCertificatesAndHonoursSslCertFileAndDir) {
  const std::string tls = std::string(SDKGEN_TEST_DATA) + "/clients/tls";
  LoopbackServer secure(LoopbackServer::Tls{tls + "/cert.pem", tls + "/key.pem"});
  secure.On("GET", "/spec", Answer::Text(200, "secret spec"));
  {
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    // With both variables unset, the test certificate is not trusted, so verification fails.
    const auto untrusted = Send(At(secure.Url("/spec")));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().message.starts_with("SSL certificate problem")) << untrusted.error().message;
  }
  {
    ScopedEnv file("SSL_CERT_FILE", tls + "/cert.pem");
    const auto trusted = Send(At(secure.Url("/spec")));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
    EXPECT_EQ(trusted->body, "secret spec");
  }
  {
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    ScopedEnv dir("SSL_CERT_DIR", tls + "/certdir");
    // The same certificate is found through a directory instead of a file.
    const auto trusted = Send(At(secure.Url("/spec")));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
  }
}

TEST_F(HttpTest, UsesTheEnvironmentProxyExceptForLoopbackAndNoProxy) {
  LoopbackServer proxy;
  // The proxy receives the full target URL as the request path, which is how this route is
  // registered.
  proxy.On("GET", "http://sdkgen.example.invalid/status", Answer::Text(200, "via proxy"));
  ScopedEnv httpProxy("HTTP_PROXY", proxy.Url());
  // The lower-case and NO_PROXY variables are cleared, so only HTTP_PROXY decides.
  ScopedEnv lower("http_proxy", std::nullopt);
  ScopedEnv noProxy("NO_PROXY", std::nullopt);
  ScopedEnv noProxyLower("no_proxy", std::nullopt);

  const auto viaProxy = Send(At("http://sdkgen.example.invalid/status"));
  ASSERT_TRUE(viaProxy.has_value()) << viaProxy.error().message;
  EXPECT_EQ(viaProxy->body, "via proxy");

  server.On("GET", "/direct", Answer::Text(200, "direct"));
  // A loopback URL goes direct even with a proxy set, so the proxy count stays at one.
  const auto direct = Send(At(server.Url("/direct")));
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);

  ScopedEnv excluded("NO_PROXY", "example.invalid");
  const auto bypassed = Send(At("http://sdkgen.example.invalid/status"));
  ASSERT_FALSE(bypassed.has_value());
  // Excluded by NO_PROXY, the .invalid host is looked up directly and cannot resolve. The proxy is
  // never asked.
  EXPECT_EQ(bypassed.error().message, "Could not resolve host: sdkgen.example.invalid");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
}  // namespace kit::http

// An HTTP server on 127.0.0.1 inside the test process, for client and end-to-end tests.
// A test scripts the answers per method and path and reads back every request received.
//
//   testsupport::LoopbackServer server;
//   server.On("GET", "/v2/apps", {Answer::Json(200, R"({"a":1})")});
//   ... client calls server.Url("/v2/apps") ...
//   EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer t");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  Pairs headers;
  std::string contentType = "text/plain";
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  // Instead of `body`: this many bytes made on the fly (GeneratedByte), for large downloads.
  std::uint64_t generatedSize = 0;
  // Instead of a proper answer: these bytes are written as they are, then the connection is
  // closed (with a reset when `reset`). Serves short bodies, empty replies and resets.
  std::optional<std::string> raw;
  bool reset = false;
  // A 200 answer of `body` with no length, whose connection closes after the body without the
  // end a TLS stream should have (close_notify).
  bool closeWithoutLength = false;

  static Answer Json(int status, std::string body);
  static Answer Text(int status, std::string body, std::string contentType = "text/plain");
  static Answer Redirect(int status, std::string location);
  static Answer Generated(std::uint64_t size, std::string contentType = "application/zip");
  // A 200 answer announcing `announcedLength` bytes and sending only `sent`, then closing.
  static Answer ShortBody(std::uint64_t announcedLength, std::string sent);
  // The connection closes without a byte of answer.
  static Answer EmptyReply();
  // `before` is written, then the connection is reset.
  static Answer Reset(std::string before = "");
  // A 200 answer without a length: `body`, then the connection closes, over TLS without its
  // close_notify. Nothing tells a client that the body was cut short.
  static Answer CloseWithoutLength(std::string body, std::string contentType = "application/zip");
  // The same answer, sent after a pause.
  Answer After(std::chrono::milliseconds pause) const;
};

// The byte at `offset` of a generated body.
char GeneratedByte(std::uint64_t offset);

// One part of a multipart/form-data body.
struct Part {
  Pairs headers;                   // as received
  std::string contentDisposition;  // the raw header value
  std::string name;                // from Content-Disposition, backslash escapes undone
  std::string fileName;            // idem; empty when absent
  std::string contentType;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;      // as sent, without the query (percent escapes kept)
  std::string rawQuery;  // as sent, without "?"
  Pairs query;           // decoded as form values, in order
  Pairs headers;
  std::string body;
  std::vector<Part> parts;  // when the body is multipart/form-data
  std::chrono::steady_clock::time_point receivedAt;

  // First value of the header (any letter case), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of the query parameter, "" when absent.
  std::string Query(std::string_view name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  // Binds 127.0.0.1 on a free port and starts serving plain HTTP.
  LoopbackServer();
  // The same over TLS with this certificate chain and key (PEM files).
  struct Tls {
    std::string certificateFile;
    std::string keyFile;
  };
  explicit LoopbackServer(const Tls& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
  std::string Url(std::string_view path = "") const;

  // Answers to `method` `path` (the path as sent, without query), in order; the last one is
  // repeated once the others are used. Unscripted requests get 404 "no answer scripted".
  void On(const std::string& method, const std::string& path, std::vector<Answer> answers);
  void On(const std::string& method, const std::string& path, Answer answer);
  // Answers computed from the request.
  void OnCall(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const;
  void ClearRequests();

 private:
  struct Route {
    std::vector<Answer> answers;
    std::size_t next = 0;
    Handler handler;
  };
  void Start();
  Answer Dispatch(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
};

// Form decoding of a query text ("+" is a blank, %XX a byte).
Pairs DecodeForm(std::string_view text);

}  // namespace testsupport

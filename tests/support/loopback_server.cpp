#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include "support/ascii.hpp"

namespace testsupport {
namespace {

// Calls `visit` with each connected socket of this process whose local end is the server's port,
// and the peer's port, until it returns false. httplib does not hand its sockets to handlers.
template <class Visit>
void ForEachServerConnection(int serverPort, Visit visit) {
  // /proc/self/fd lists this process's open descriptors.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // Skips the standard streams; "." and ".." give 0 through atoi and are skipped as well.
    if (fd <= 2) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    // Keeps only IPv4 sockets bound to the server's port that have a peer. The listening socket
    // has no peer, so getpeername fails on it and it is left out.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != serverPort ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    // The peer's port is the client's ephemeral port, the same number httplib reports as
    // request.remote_port.
    if (!visit(fd, static_cast<int>(ntohs(peer.sin_port)))) break;
  }
  ::closedir(dir);
}

// The descriptor of the connection from the client's port to the server's port.
int ConnectionSocket(int serverPort, int clientPort) {
  // Stays -1 when no connection matches, for example when the client has already closed it.
  int found = -1;
  ForEachServerConnection(serverPort, [&](int fd, int peerPort) {
    if (peerPort != clientPort) return true;
    found = fd;
    return false;
  });
  return found;
}

// Ends every connection a client still holds open to the server's port. A client that keeps
// its connection for a later request would otherwise hold a server thread in its keep-alive wait,
// and so the server's stop, for seconds.
void EndOpenConnections(int serverPort) {
  ForEachServerConnection(serverPort, [](int fd, int) {
    ::shutdown(fd, SHUT_RDWR);
    return true;
  });
}

// httplib parses multipart bodies itself and then hides the raw bytes; the server keeps the
// original type under this name and lets httplib see an opaque body.
constexpr const char* kOriginalType = "X-Loopback-Original-Content-Type";

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the first failed send stops the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends the connection now. The descriptor number is left to httplib (it closes it later), so it
// is pointed at a fresh unconnected socket, which closes the connection itself.
void CloseConnection(int fd, bool reset) {
  // A linger time of zero makes the final close send a reset instead of an orderly end.
  if (reset) {
    const linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  // dup2 over fd closes the connection in one step, while the number stays valid for httplib's own
  // later close. If no socket can be made, shutdown ends the connection instead.
  const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (placeholder >= 0) {
    ::dup2(placeholder, fd);
    ::close(placeholder);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
}

// Reads a quoted-string parameter of a header value, undoing backslash escapes.
std::string Parameter(std::string_view value, std::string_view name) {
  // For `form-data; name="f"; filename="a\"b"`, "name" first matches after a space and gives "f".
  // The "name" inside "filename" follows an 'e', so it is skipped, and "filename" itself gives
  // a"b.
  std::size_t pos = 0;
  while ((pos = value.find(name, pos)) != std::string_view::npos) {
    const bool boundary = pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';';
    const std::size_t after = pos + name.size();
    if (boundary && after + 1 < value.size() && value[after] == '=') {
      std::string out;
      // An unquoted value ends at the next ';' or at the end.
      if (value[after + 1] != '"') {
        const auto end = value.find(';', after + 1);
        return std::string(value.substr(after + 1, end == std::string_view::npos ? end : end - after - 1));
      }
      for (std::size_t i = after + 2; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    pos = after;
  }
  // Empty when the parameter is absent.
  return "";
}

// Splits a body on "--" plus the boundary. Each part's headers run up to the first blank line, and
// its content runs up to the CRLF that comes before the next delimiter.
std::vector<Part> ParseMultipart(std::string_view contentType, std::string_view body) {
  std::vector<Part> parts;
  const std::string boundary = Parameter(contentType, "boundary");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    // "--" right after a delimiter marks the closing delimiter.
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    const auto headerEnd = body.find("\r\n\r\n", pos);
    if (headerEnd == std::string_view::npos) break;
    // The CRLF before a delimiter belongs to the delimiter, not to the content.
    const auto next = body.find("\r\n" + delimiter, headerEnd + 4);
    if (next == std::string_view::npos) break;
    Part part;
    std::string_view headerBlock = body.substr(pos, headerEnd - pos);
    while (!headerBlock.empty()) {
      const auto eol = headerBlock.find("\r\n");
      const std::string_view line = headerBlock.substr(0, eol);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        part.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      headerBlock = eol == std::string_view::npos ? std::string_view{} : headerBlock.substr(eol + 2);
    }
    for (const auto& [name, value] : part.headers) {
      if (support::EqualsIgnoreAsciiCase(name, "Content-Disposition")) {
        part.contentDisposition = value;
        part.name = Parameter(value, "name");
        part.fileName = Parameter(value, "filename");
      } else if (support::EqualsIgnoreAsciiCase(name, "Content-Type")) {
        part.contentType = value;
      }
    }
    part.content = std::string(body.substr(headerEnd + 4, next - headerEnd - 4));
    parts.push_back(std::move(part));
    // Skips that CRLF, so the next pass starts on the delimiter and steps over it.
    pos = next + 2;
  }
  return parts;
}

// -1 marks a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

// Splits on '&' and then on the first '='. '+' becomes a space, and %XX is decoded only when both
// digits are hex. For example, "a=1&&b=x%26y+z%zz" gives (a,"1") and (b,"x&y z%zz"); the empty
// item is dropped.
Pairs DecodeForm(std::string_view text) {
  Pairs pairs;
  auto decode = [](std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '+') {
        out += ' ';
      } else if (part[i] == '%' && i + 2 < part.size() && HexValue(part[i + 1]) >= 0 && HexValue(part[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(part[i + 1]) * 16 + HexValue(part[i + 2]));
        i += 2;
      } else {
        out += part[i];
      }
    }
    return out;
  };
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    if (!item.empty()) {
      const auto eq = item.find('=');
      pairs.emplace_back(decode(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1)));
    }
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
  }
  return pairs;
}

// The byte depends only on its position, so a client can check any range of a generated body:
// offset 27 gives 'b'.
char GeneratedByte(std::uint64_t offset) { return static_cast<char>('a' + offset % 26); }

Answer Answer::Json(int status, std::string body) { return Text(status, std::move(body), "application/json"); }

Answer Answer::Text(int status, std::string body, std::string contentType) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}

Answer Answer::Redirect(int status, std::string location) {
  Answer answer = Text(status, "");
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

Answer Answer::Generated(std::uint64_t size, std::string contentType) {
  Answer answer;
  answer.generatedSize = size;
  answer.contentType = std::move(contentType);
  return answer;
}

// Announces more bytes than it sends; as a raw answer, the connection then closes.
Answer Answer::ShortBody(std::uint64_t announcedLength, std::string sent) {
  Answer answer;
  answer.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(announcedLength) + "\r\n\r\n" + sent;
  return answer;
}

// An empty raw answer: the connection closes with nothing sent.
Answer Answer::EmptyReply() {
  Answer answer;
  answer.raw = "";
  return answer;
}

// Sends `before`, then resets the connection.
Answer Answer::Reset(std::string before) {
  Answer answer;
  answer.raw = std::move(before);
  answer.reset = true;
  return answer;
}

Answer Answer::CloseWithoutLength(std::string body, std::string contentType) {
  Answer answer = Text(200, std::move(body), std::move(contentType));
  answer.closeWithoutLength = true;
  return answer;
}

// Returns a copy; the delay runs on the server thread after the request has been recorded.
Answer Answer::After(std::chrono::milliseconds pause) const {
  Answer answer = *this;
  answer.delay = pause;
  return answer;
}

// The first match, ignoring ASCII case. An absent header gives "", the same as an empty one, which
// is why HasHeader exists.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (support::EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return support::EqualsIgnoreAsciiCase(h.first, name); });
}

// Matched with case, first match; "" when absent.
std::string RecordedRequest::Query(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return "";
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

LoopbackServer::LoopbackServer(const Tls& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificateFile.c_str(), tls.keyFile.c_str())), tls_(true) {
  // is_valid is false when the certificate or key cannot be loaded.
  if (!server_->is_valid()) throw std::runtime_error("loopback server: cannot load " + tls.certificateFile);
  Start();
}

void LoopbackServer::Start() {
  // A client that goes away mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);

  // httplib would parse multipart bodies itself and hide the raw bytes. The original type is
  // therefore moved to kOriginalType and the body is presented as octet-stream. Returning
  // Unhandled lets routing go on to the handler.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    const std::string type = request.get_header_value("Content-Type");
    if (type.rfind("multipart/", 0) == 0) {
      // The request object is the server's own, non-const one.
      auto& headers = const_cast<httplib::Request&>(request).headers;
      headers.erase("Content-Type");
      headers.emplace(kOriginalType, type);
      headers.emplace("Content-Type", "application/octet-stream");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.receivedAt = std::chrono::steady_clock::now();
    recorded.method = request.method;
    const auto question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    recorded.rawQuery = question == std::string::npos ? "" : request.target.substr(question + 1);
    recorded.query = DecodeForm(recorded.rawQuery);
    // The recorded headers show the client's real Content-Type and leave out the helper header.
    const std::string originalType = request.get_header_value(kOriginalType);
    for (const auto& [name, value] : request.headers) {
      if (support::EqualsIgnoreAsciiCase(name, kOriginalType)) continue;
      if (!originalType.empty() && support::EqualsIgnoreAsciiCase(name, "Content-Type")) {
        recorded.headers.emplace_back(name, originalType);
      } else {
        recorded.headers.emplace_back(name, value);
      }
    }
    recorded.body = request.body;
    // Only form-data bodies are split into parts; the raw body is recorded either way.
    if (originalType.rfind("multipart/form-data", 0) == 0) recorded.parts = ParseMultipart(originalType, request.body);

    const Answer answer = Dispatch(recorded);
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    if (answer.raw.has_value()) {
      // When the connection is no longer found, nothing is sent.
      if (const int fd = ConnectionSocket(port_, request.remote_port); fd >= 0) {
        SendAll(fd, *answer.raw);
        CloseConnection(fd, answer.reset);
      }
      return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.closeWithoutLength) {
      // Written by the server itself, over TLS too; then the socket goes, before the server
      // could end the TLS stream.
      const int fd = ConnectionSocket(port_, request.remote_port);
      // Without a length, the end of the body is marked only by the close. The body is written on
      // the first call, the connection is closed, and returning false ends the provider.
      response.set_content_provider(answer.contentType, [fd, body = answer.body](std::size_t offset,
                                                                                httplib::DataSink& sink) {
        if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
        if (fd >= 0) CloseConnection(fd, false);
        return false;
      });
    } else if (answer.generatedSize > 0) {
      // The length is announced up front. Each call fills at most 64 KiB, starting at `offset`.
      response.set_content_provider(
          answer.generatedSize, answer.contentType,
          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char chunk[64 * 1024];
            const std::size_t n = std::min(length, sizeof chunk);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = GeneratedByte(offset + i);
            return sink.write(chunk, n);
          });
    } else {
      response.set_content(answer.body, answer.contentType.c_str());
    }
  };
  // The pattern matches every path, so routing is left to Dispatch.
  const std::string any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);

  // The system picks a free port.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bounded wait for the accept loop.
  for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
    // If the loop never starts, the constructor returns after about a second anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  // Order matters: stop the accept loop, end the kept-alive connections that would hold a worker
  // thread, then join.
  server_->stop();
  EndOpenConnections(port_);
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

// Replaces the route's answers and drops any handler. The answers are given in order, and the last
// one is repeated for every later request.
void LoopbackServer::On(const std::string& method, const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[{method, path}];
  route.answers = std::move(answers);
  route.next = 0;
  route.handler = nullptr;
}

void LoopbackServer::On(const std::string& method, const std::string& path, Answer answer) {
  On(method, path, std::vector<Answer>{std::move(answer)});
}

// A handler takes over the route and drops its scripted answers.
void LoopbackServer::OnCall(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[{method, path}];
  route.answers.clear();
  route.next = 0;
  route.handler = std::move(handler);
}

// Every request is recorded, even one without a script; such a request gets a 404 whose text names
// it.
Answer LoopbackServer::Dispatch(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto it = routes_.find({request.method, request.path});
    if (it == routes_.end() || (it->second.answers.empty() && !it->second.handler)) {
      return Answer::Text(404, "no answer scripted for " + request.method + " " + request.path);
    }
    Route& route = it->second;
    if (!route.handler) {
      // The index is capped at the last answer: with 2 answers, requests 1, 2 and 3 get answers 0,
      // 1 and 1.
      const std::size_t index = std::min(route.next, route.answers.size() - 1);
      ++route.next;
      return route.answers[index];
    }
    // Copied so that it is called outside the lock; the handler can then call On or Requests
    // without deadlock.
    handler = route.handler;
  }
  return handler(request);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller reads it without holding the lock.
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

void LoopbackServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  // The routes are kept; only the record is emptied.
  requests_.clear();
}

}  // namespace testsupport

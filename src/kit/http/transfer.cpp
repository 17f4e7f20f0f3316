#include "kit/http/transfer.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <optional>
#include <string_view>

#include "kit/http/connection_cache.hpp"
#include "kit/http/curl_handles.hpp"
#include "kit/http/proxy.hpp"
#include "support/ascii.hpp"
#include "support/text.hpp"

namespace kit::http::detail {
namespace {

using support::EqualsIgnoreAsciiCase;

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body of a redirect, or of an answer the caller stopped at its headers, is read and dropped,
// up to this size and for this long, so that its connection can serve the next request; a longer
// or slower one (an endless one never stalls) costs less to cut, with its connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
constexpr std::chrono::seconds kDrainTime{1};

// State shared with curl's callbacks during one perform.
struct Exchange {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  Headers headers;
  long status = 0;
  bool followRedirects = true;
  bool redirect = false;
  bool delivered = false;
  bool stopped = false;
  bool draining = false;  // the body is unwanted (a redirect's, a stopped answer's)
  bool cut = false;       // draining gave up: the transfer was ended, its connection with it
  std::uint64_t dropped = 0;  // body bytes drained, read to keep the connection
  std::chrono::steady_clock::time_point drainUntil;
  // What a callback threw (memory exhausted, say): an exception must not unwind through curl's C
  // code, so the callback aborts the transfer and the exception is thrown again once curl returns.
  std::exception_ptr thrown;

  // Hands the response to the caller once; false when the caller wants no more.
  bool Deliver() {
    if (delivered) return true;
    delivered = true;
    if (handlers->onResponse && !handlers->onResponse(status, headers)) {
      stopped = true;
      StartDraining();
      return false;
    }
    return true;
  }

  void StartDraining() {
    draining = true;
    drainUntil = std::chrono::steady_clock::now() + kDrainTime;
  }

  // Whether the unwanted body is still worth draining after `more` bytes; false cuts it.
  bool Drain(std::uint64_t more) {
    dropped += more;
    cut = dropped > kDrainLimit;
    return !cut;
  }

  // At the end of the head of an unwanted body: whether it is worth draining at all.
  bool WorthDraining() {
    const auto announced = AnnouncedLength(headers);
    cut = announced && *announced > kDrainLimit;
    return !cut;
  }
};

// Runs a callback's work, or records what it threw and returns `abort`, the value by which the
// callback ends the transfer.
template <class Result, class Work>
Result Guarded(Exchange& exchange, Result abort, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    exchange.thrown = std::current_exception();
    return abort;
  }
}

std::size_t HandleHeader(Exchange& exchange, char* data, std::size_t length) {
  std::string_view line(data, length);
  if (exchange.delivered) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    exchange.headers.clear();  // a new response (after 100 Continue, for instance)
    return length;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return length;
  }
  // End of a header block.
  long status = 0;
  exchange.api->easyGetinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim response; the final one follows
  exchange.status = status;
  if (exchange.followRedirects && IsRedirectStatus(status) && HasHeader(exchange.headers, "Location")) {
    exchange.redirect = true;  // its body is not wanted
    exchange.StartDraining();
  } else if (exchange.Deliver()) {
    return length;
  }
  // A body announced beyond what is worth draining is not waited for.
  return exchange.WorthDraining() ? length : 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  return Guarded(exchange, std::size_t{0}, [&] { return HandleHeader(exchange, data, size * count); });
}

std::size_t HandleBody(Exchange& exchange, char* data, std::size_t length) {
  if (exchange.draining || !exchange.Deliver()) return exchange.Drain(length) ? length : 0;
  if (exchange.handlers->onData && !exchange.handlers->onData(std::string_view(data, length))) {
    exchange.stopped = true;
    return 0;
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  return Guarded(exchange, std::size_t{0}, [&] { return HandleBody(exchange, data, size * count); });
}

// Ends the draining of an unwanted body that is slow to come, or that keeps coming.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  if (!exchange.draining || std::chrono::steady_clock::now() <= exchange.drainUntil) return 0;
  exchange.cut = true;
  return 1;
}

// Where a redirect points: its Location (the first, blanks around it trimmed) resolved against
// the URL it answered, as curl itself reports it for a transfer that ran to its end; "" when
// there is none.
std::string RedirectTarget(const CurlApi& api, const std::string& from, const Headers& headers) {
  std::string_view location;
  for (const auto& [name, value] : headers) {
    if (!EqualsIgnoreAsciiCase(name, "Location")) continue;
    location = value;
    break;
  }
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty()) return "";
  const std::string given(location);
  UrlHandle url(api, api.urlNew());
  if (!url || api.urlSet(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      api.urlSet(url.get(), CURLUPART_URL, given.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return given;  // left to the caller's own reading, which reports what is wrong with it
  }
  CurlString resolved(api);
  if (api.urlGet(url.get(), CURLUPART_URL, resolved.out(), 0) != CURLUE_OK || resolved.get() == nullptr) return given;
  return resolved.get();
}

class Options {
 public:
  Options(const CurlApi& api, CURL* easy) : api_(api), easy_(easy) {}
  void Set(CURLoption option, long value) { Check(api_.easySetopt(easy_, option, value)); }
  void Set(CURLoption option, const char* value) { Check(api_.easySetopt(easy_, option, value)); }
  void Set(CURLoption option, void* value) { Check(api_.easySetopt(easy_, option, value)); }
  void SetLarge(CURLoption option, curl_off_t value) { Check(api_.easySetopt(easy_, option, value)); }
  template <class Fn>
  void SetCallback(CURLoption option, Fn* fn) {
    Check(api_.easySetopt(easy_, option, fn));
  }
  CURLcode failure() const { return failure_; }

 private:
  void Check(CURLcode code) {
    if (code != CURLE_OK && failure_ == CURLE_OK) failure_ = code;
  }
  const CurlApi& api_;
  CURL* easy_;
  CURLcode failure_ = CURLE_OK;
};

// Feeds a file part to curl from disk: where the part has got to, so that curl can rewind it
// (a 307 or 308 redirect sends the body again; so does the retry of a request whose kept
// connection was found closed).
struct FileReader {
  const UploadFile* file;
  std::uint64_t offset = 0;
};

std::size_t ReadFilePart(char* buffer, std::size_t size, std::size_t count, void* context) noexcept {
  auto& reader = *static_cast<FileReader*>(context);
  const std::size_t wanted = size * count;
  if (wanted == 0 || reader.offset >= reader.file->Size()) return 0;
  const ssize_t n = reader.file->ReadAt(reader.offset, buffer, wanted);
  // A read error, or a file that shrank after it was opened: the announced length can no longer
  // be kept, so the request ends as a transport failure.
  if (n <= 0) return CURL_READFUNC_ABORT;
  reader.offset += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

int SeekFilePart(void* context, curl_off_t offset, int origin) noexcept {
  auto& reader = *static_cast<FileReader*>(context);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  reader.offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Feeds a part held in memory to curl from where it lies: curl's own copy (curl_mime_data) would
// hold a large definition twice.
struct MemoryReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

std::size_t ReadMemoryPart(char* buffer, std::size_t size, std::size_t count, void* context) noexcept {
  auto& reader = *static_cast<MemoryReader*>(context);
  const std::size_t n = std::min(size * count, reader.bytes.size() - reader.offset);
  std::memcpy(buffer, reader.bytes.data() + reader.offset, n);
  reader.offset += n;
  return n;
}

int SeekMemoryPart(void* context, curl_off_t offset, int origin) noexcept {
  auto& reader = *static_cast<MemoryReader*>(context);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader.bytes.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool SetPartContent(const CurlApi& api, curl_mimepart* part, const FilePart& file, std::list<FileReader>& readers,
                    std::list<MemoryReader>& memoryReaders) {
  if (!file.file) {
    const std::string_view bytes = file.shared ? std::string_view(*file.shared) : std::string_view(file.content);
    MemoryReader& reader = memoryReaders.emplace_back(MemoryReader{bytes});
    return api.mimeDataCb(part, static_cast<curl_off_t>(bytes.size()), &ReadMemoryPart, &SeekMemoryPart, nullptr,
                          &reader) == CURLE_OK;
  }
  FileReader& reader = readers.emplace_back(FileReader{file.file.get()});
  return api.mimeDataCb(part, static_cast<curl_off_t>(file.file->Size()), &ReadFilePart, &SeekFilePart, nullptr,
                        &reader) == CURLE_OK;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 0x7F) return false;
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> AnnouncedLength(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!EqualsIgnoreAsciiCase(name, "Content-Length")) continue;
    return support::ParseUnsigned(value);
  }
  return std::nullopt;
}

support::Expected<HopResult> PerformHop(const CurlApi& api, const Hop& hop, const StreamHandlers& handlers) {
  EasyHandle easy(api, api.easyInit());
  if (!easy) return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));

  HeaderList headerList(api, nullptr);
  auto addHeader = [&](const std::string& line) {
    curl_slist* head = api.slistAppend(headerList.get(), line.c_str());
    if (head != nullptr) headerList.replace(head);
    return head != nullptr;
  };
  for (const auto& [name, value] : hop.headers) {
    // A line break in a header would let the text forge further headers.
    if (!IsValidHeaderName(name)) return support::Fail("invalid header field name \"" + name + "\"");
    if (!IsValidHeaderValue(value)) return support::Fail("invalid header field value for \"" + name + "\"");
    if (!addHeader(value.empty() ? name + ";" : name + ": " + value)) {
      return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));
    }
  }

  char errorBuffer[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.api = &api;
  exchange.easy = easy.get();
  exchange.handlers = &handlers;
  exchange.followRedirects = hop.followRedirects;

  Options options(api, easy.get());
  options.Set(CURLOPT_URL, hop.url.c_str());
  options.Set(CURLOPT_ERRORBUFFER, static_cast<void*>(errorBuffer));
  options.Set(CURLOPT_NOSIGNAL, 1L);  // the spinner thread runs beside every request
  options.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  options.Set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the caller, hop by hop
  options.Set(CURLOPT_CONNECTTIMEOUT, 30L);
  // A service that accepts a request and then goes silent must not hold the command forever; a
  // slow transfer that still moves goes on. Keep-alive probes notice a peer that vanished.
  options.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  options.Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(hop.stallTimeout.count()));
  options.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Private certificate authorities, as the platform's client reads them.
  const std::string certFile = ProcessEnvironment("SSL_CERT_FILE");
  const std::string certDir = ProcessEnvironment("SSL_CERT_DIR");
  if (!certFile.empty()) {
    options.Set(CURLOPT_CAINFO, certFile.c_str());
    options.Set(CURLOPT_PROXY_CAINFO, certFile.c_str());
  }
  if (!certDir.empty()) {
    options.Set(CURLOPT_CAPATH, certDir.c_str());
    options.Set(CURLOPT_PROXY_CAPATH, certDir.c_str());
  }
  // The proxy is chosen here for every hop; curl's own reading of the environment differs.
  const std::string proxy = ProxyFor(hop.origin);
  options.Set(CURLOPT_PROXY, proxy.c_str());
  options.Set(CURLOPT_NOPROXY, "");
  options.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (CURLSH* connections = RunConnections(api); connections != nullptr) options.Set(CURLOPT_SHARE, connections);
  // curl resends a request whose kept connection turns out to have died, even when the request
  // had gone out whole; on a new connection it never does.
  if (hop.payload != nullptr && hop.payload->sendOnce) options.Set(CURLOPT_FRESH_CONNECT, 1L);
  options.SetCallback(CURLOPT_HEADERFUNCTION, &OnHeader);
  options.Set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
  options.SetCallback(CURLOPT_WRITEFUNCTION, &OnBody);
  options.Set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
  options.Set(CURLOPT_NOPROGRESS, 0L);
  options.SetCallback(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  options.Set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));

  std::list<FileReader> readers;  // one per file part; curl holds their addresses until the end
  std::list<MemoryReader> memoryReaders;
  MimeHandle mime;
  std::string formBody;
  const Request* payload = hop.payload;
  const bool hasBody = payload != nullptr &&
                       (payload->body.has_value() || !payload->files.empty() || !payload->formFields.empty());
  if (payload != nullptr && !payload->files.empty()) {
    mime = MimeHandle(api, api.mimeInit(easy.get()));
    if (!mime) return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));
    for (const auto& file : payload->files) {
      curl_mimepart* part = api.mimeAddpart(mime.get());
      if (part == nullptr || api.mimeName(part, file.fieldName.c_str()) != CURLE_OK ||
          api.mimeFilename(part, file.fileName.c_str()) != CURLE_OK ||
          api.mimeType(part, file.contentType.empty() ? "application/octet-stream" : file.contentType.c_str()) !=
              CURLE_OK ||
          !SetPartContent(api, part, file, readers, memoryReaders)) {
        return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));
      }
    }
    for (const auto& [name, value] : payload->formFields) {
      curl_mimepart* part = api.mimeAddpart(mime.get());
      if (part == nullptr || api.mimeName(part, name.c_str()) != CURLE_OK ||
          api.mimeData(part, value.data(), value.size()) != CURLE_OK) {
        return support::Fail(api.easyStrerror(CURLE_OUT_OF_MEMORY));
      }
    }
    // File names go out with quotes and backslashes escaped by a backslash, not percent-encoded.
    options.Set(CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
    options.Set(CURLOPT_MIMEPOST, static_cast<void*>(mime.get()));
  } else if (hasBody || hop.method == "POST") {
    const std::string* bytes = nullptr;
    if (payload != nullptr && payload->body.has_value()) {
      bytes = &*payload->body;
    } else if (payload != nullptr && !payload->formFields.empty()) {
      formBody = EncodeQuery(payload->formFields);
      bytes = &formBody;
      if (!HasHeader(hop.headers, "Content-Type")) addHeader("Content-Type: application/x-www-form-urlencoded");
    }
    options.Set(CURLOPT_POST, 1L);
    options.SetLarge(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes != nullptr ? bytes->size() : 0));
    options.Set(CURLOPT_POSTFIELDS, bytes != nullptr ? bytes->data() : "");
    // curl would otherwise label every raw body as a form.
    if (!HasHeader(hop.headers, "Content-Type")) addHeader("Content-Type:");
  }
  if (hop.method == "GET" && !hasBody) {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    options.Set(CURLOPT_NOBODY, 1L);
  } else if (hop.method != "POST") {
    options.Set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  addHeader("Expect:");  // no 100-continue round trip before a body
  options.Set(CURLOPT_HTTPHEADER, static_cast<void*>(headerList.get()));
  if (options.failure() != CURLE_OK) return support::Fail(api.easyStrerror(options.failure()));

  const CURLcode code = api.easyPerform(easy.get());
  if (exchange.thrown) std::rethrow_exception(exchange.thrown);
  HopResult result;
  result.status = exchange.status;
  result.stopped = exchange.stopped;
  if (exchange.stopped) return result;
  // A redirect whose body was cut is followed all the same: only its body was dropped.
  if (code != CURLE_OK && !(exchange.redirect && exchange.cut)) {
    return support::Fail(errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(api.easyStrerror(code)));
  }
  if (exchange.redirect) {
    std::string location = RedirectTarget(api, hop.url, exchange.headers);
    if (location.empty()) {
      return support::Fail("invalid Location header in the " + std::to_string(exchange.status) + " response");
    }
    result.redirect = true;
    result.location = std::move(location);
    return result;
  }
  if (!exchange.Deliver()) result.stopped = true;
  return result;
}

}  // namespace kit::http::detail

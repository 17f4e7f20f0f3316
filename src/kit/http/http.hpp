// The one HTTP client of the program, over libcurl loaded on first use.
//
// It behaves like the platform's default client: proxies from HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY (or their lower-case forms; never for localhost or loopback addresses), certificate
// checks always on with SSL_CERT_FILE / SSL_CERT_DIR honoured, only http and https, at most 10
// redirects (none when Request::followRedirects is false) and never the Authorization header to
// another scheme, host or port, a 30-second connect time-out and no overall time-out, no
// signals. Beyond that platform client, a transfer that stalls ends (see
// Request::stallTimeout), TCP keep-alive is on, Send reads at most Request::bodyLimit bytes into
// memory, and of a redirect's body at most 64 KiB within one second are read (and dropped)
// before its connection is dropped and the redirect followed.
//
// Like the platform client, it keeps connections alive: within a run, a request to an origin
// where an earlier one left a connection open goes over that connection (connection_cache.hpp),
// unless the request is to be sent only once (Request::sendOnce).
//
// A URL may hold characters that must be encoded (a blank, bytes beyond ASCII): they are
// percent-encoded before sending, a blank in the query as "+"; escapes already present are kept as
// they are. Control characters are refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/http/upload_file.hpp"
#include "support/error.hpp"

namespace kit::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Whether a header of that name is present, the name compared without regard to ASCII case.
bool HasHeader(const Headers& headers, std::string_view name);

struct FilePart {
  std::string fieldName;    // form field, such as "file"
  std::string fileName;     // sent exactly as given (quotes and backslashes escaped with "\")
  std::string contentType;  // "" gives "application/octet-stream"
  std::string content;
  // When set, the part's bytes are read from this file as the request is sent, in place of
  // `content`; the part goes out exactly as it would with the same bytes in `content`.
  std::shared_ptr<const UploadFile> file = nullptr;
  // When set (and `file` is not), the part's bytes are these, shared with the caller rather than
  // copied: a bundled definition is held once, however large.
  std::shared_ptr<const std::string> shared = nullptr;
};

// How much of an answer Send holds in memory unless the request says otherwise: far above any
// JSON answer of the services, far below what would exhaust a small machine.
inline constexpr std::size_t kDefaultBodyLimit = 32 * 1024 * 1024;
// How long a transfer may move no byte at all before it fails.
inline constexpr std::chrono::seconds kDefaultStallTimeout{300};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Appended to the URL's own query, keys in ascending order, values escaped as form values.
  Params query;
  // Raw body; give it a Content-Type header (none is added for it).
  std::optional<std::string> body;
  // Non-empty: a multipart/form-data body with these file parts, then `formFields` as plain parts.
  std::vector<FilePart> files;
  // Without files (and without `body`): an application/x-www-form-urlencoded body.
  Params formFields;
  // Send fails once the answer's body (of any status) would exceed this many bytes;
  // std::nullopt reads it whole, however large. SendStreaming ignores it.
  std::optional<std::size_t> bodyLimit = kDefaultBodyLimit;
  // A transfer that sends and receives nothing for this long fails as a transport failure, in
  // any phase (waiting for the answer, mid-body). A slow transfer that moves goes on.
  std::chrono::seconds stallTimeout = kDefaultStallTimeout;
  // Sent at most once, for a request that creates something (a job): it goes over a new
  // connection, never one kept from an earlier request, because curl resends a request whose
  // kept connection turns out to have died even after the whole request went out.
  bool sendOnce = false;
  // false: a redirect is not followed but returned as the answer (its status, its headers with
  // the Location, its body), for a caller that decides itself where a request may go.
  bool followRedirects = true;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in the order received
  std::string body;
};

// Loads libcurl and initialises it, once per process. Commands call it before they start any
// thread (the spinner); Send calls it too. Failing to load libcurl is an Error.
support::Status Initialize();

// Sends the request and reads the whole body. No response at all (refused, unknown host,
// malformed URL, a body shorter than announced, a reset, an empty reply, too many redirects, a
// stall) is an Error carrying curl's own text; a body beyond the request's limit is an Error too.
support::Expected<Response> Send(const Request& request);

// Streams the final response. `onResponse` is called once, when its headers are complete;
// returning false stops the transfer there (the result is then the status). `onData` receives
// the body in chunks; returning false aborts the transfer, and the result is still the status:
// the caller keeps its own reason. A transport failure at any point is an Error as for Send.
struct StreamHandlers {
  std::function<bool(long status, const Headers& headers)> onResponse;
  std::function<bool(std::string_view chunk)> onData;
};
support::Expected<long> SendStreaming(const Request& request, const StreamHandlers& handlers);

// Query text of the pairs, keys in ascending order (values of one key in their given order),
// keys and values escaped as form values: "a&b c" gives "a%26b+c".
std::string EncodeQuery(const Params& pairs);

// One URL path segment with every character outside the unreserved set and "!$&'()*+,;=:@"
// percent-encoded ("/" "?" "#" "%" included); "." and ".." are encoded too, so the segment can
// never climb the path.
std::string EscapePathSegment(std::string_view segment);

// The text with each "%XX" (two hex digits) replaced by its byte; other "%" stay.
std::string PercentDecode(std::string_view text);

// The scheme of a URI reference ("http", "file"), its text before the first ":", or "" when it has
// none (a relative reference, or a drive letter such as "C:").
std::string_view UrlScheme(std::string_view reference);

// `reference` resolved against the absolute URL `base` (RFC 3986, section 5.2), without fragment.
std::string ResolveUrl(std::string_view base, std::string_view reference);

// Scheme, host and port of an absolute URL as curl reads it: scheme and host in lower case,
// the scheme's default port when none is given.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
};
support::Expected<Origin> ParseOrigin(const std::string& url);

// Whether the host (as ParseOrigin gives it) is this machine over loopback: "localhost" or a
// loopback address (127.0.0.0/8, ::1, 127.0.0.0/8 mapped into IPv6). Such a host never goes
// through a proxy.
bool IsLoopbackHost(std::string_view host);

// Whether credentials meant for `trusted` may go to `target`: same scheme and port, and the same
// host or (with `allowSubdomains`) a subdomain of it.
bool MayReceiveCredentials(const Origin& trusted, const Origin& target, bool allowSubdomains);

}  // namespace kit::http

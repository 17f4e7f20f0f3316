// The one HTTP client of the program, over libcurl loaded on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace kit::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FilePart {
  std::string fieldName;    // form field, such as "file"
  std::string fileName;     // sent exactly as given
  std::string contentType;  // such as "application/octet-stream"
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Appended to the URL's own query, encoded as form values.
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> body;  // raw body; set a Content-Type header with it
  std::vector<FilePart> files;      // multipart/form-data when non-empty
  std::vector<std::pair<std::string, std::string>> formFields;  // plain parts after the files
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
};

// Sends the request and reads the whole body. No response at all (refused, unknown host,
// malformed URL, a body shorter than announced, a reset) is an Error with curl's own text.
support::Expected<Response> Send(const Request& request);

// Streams the body: `onStatus` is called once the status is known (return false to stop
// reading), then `onData` for each chunk (return false to abort).
struct StreamHandlers {
  std::function<bool(long status)> onStatus;
  std::function<bool(std::string_view chunk)> onData;
};
support::Expected<long> SendStreaming(const Request& request, const StreamHandlers& handlers);

// Query text of the pairs, keys in ascending order, values escaped as form values.
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kit::http

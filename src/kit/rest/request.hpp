// A REST request under construction: method, URL, headers, query, form fields, files and body,
// set by chained calls and turned into one HTTP request by Build.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/http/http.hpp"
#include "support/error.hpp"
#include "support/io.hpp"

namespace kit::rest {

// Names, each with its values in the order added.
using Values = std::map<std::string, std::vector<std::string>>;

// A file sent in a multipart body.
struct File {
  std::string Name;                          // the file name sent
  std::shared_ptr<support::Reader> Content;  // read whole, then let go, when the request is built
  std::string Type;                          // "" sends "application/octet-stream"
};

// Header names in canonical form: each word capitalised, as in "Content-Type". A name with
// characters a header name cannot hold is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

class Request {
 public:
  // A request with this method and URL and nothing else.
  Request(std::string method, std::string rawUrl);

  Request& Method(std::string name);
  Request& Add(std::string_view name, std::string value);  // appends a header value
  Request& Set(std::string_view name, std::string value);  // replaces the header's values
  Request& Query(std::string name, std::string value);     // appends a query parameter
  Request& Field(std::string name, std::string value);     // appends a form field
  Request& File(std::string field, std::string name, std::shared_ptr<support::Reader> content,
                std::string type = "");
  Request& Body(std::string bytes);                               // sent as it is
  Request& Body(const char* text) { return Body(std::string(text)); }
  Request& Body(std::shared_ptr<support::Reader> stream);         // read whole, sent as it is
  Request& Body(nlohmann::json value);                            // sent as compact JSON

  // The HTTP request to send:
  //  - the URL, with the added query parameters merged into its own query (keys ascending,
  //    values escaped as form values); added parameters are dropped when the URL is "";
  //  - the body: multipart/form-data when files were added (files first, then the fields), else
  //    the URL-encoded form when fields were added, else the body given (JSON for a value; a
  //    number without a JSON form is "Invalid JSON request: ...");
  //  - every header value of the request.
  // Streams of files and body are consumed: build a request once.
  support::Expected<http::Request> Build();

  const std::string& method() const { return method_; }
  const std::string& rawUrl() const { return rawUrl_; }
  const Values& header() const { return header_; }

 private:
  using BodyValue = std::variant<std::monostate, std::string, std::shared_ptr<support::Reader>, nlohmann::json>;

  std::string method_;
  std::string rawUrl_;
  Values header_;
  Values queryParams_;
  Values formParams_;
  std::map<std::string, std::vector<rest::File>> files_;
  BodyValue body_;
};

}  // namespace kit::rest

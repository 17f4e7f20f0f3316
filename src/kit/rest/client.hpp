// The kit's REST client: sends a Request over the kit's HTTP layer and decodes the answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/http/http.hpp"
#include "kit/rest/request.hpp"
#include "support/error.hpp"
#include "support/io.hpp"
#include "support/json.hpp"

namespace kit::rest {

// An error status whose body was not decoded into the caller's error record.
struct ErrorResponse {
  long StatusCode = 0;
  std::string Message;  // the response body as text
  // "Error response from server. Status code: <StatusCode>; message: <Message>"
  std::string Error() const;
};

// The text of a success status that came without a body to decode.
inline constexpr std::string_view kErrEmptyResponseBody = "empty response body";
support::Error ErrEmptyResponseBody();

// Where Do puts a body: a record (by its JSON binding), a JSON value, a stream, or nowhere.
class Target {
 public:
  Target() = default;  // nowhere

  static Target Stream(support::Writer& stream);
  // `decode` fills the caller's variable from one JSON text.
  static Target Decoder(std::function<support::Status(std::string_view json)> decode);

  bool absent() const { return !decode_ && stream_ == nullptr; }
  support::Writer* stream() const { return stream_; }
  support::Status Decode(std::string_view json) const { return decode_(json); }

 private:
  std::function<support::Status(std::string_view)> decode_;
  support::Writer* stream_ = nullptr;
};

template <class R>
  requires requires { support::json::Binding<R>::fields; }
Target Into(R& record) {
  return Target::Decoder([&record](std::string_view json) { return support::json::DecodeInto(json, record); });
}
Target Into(nlohmann::json& value);
Target Into(support::Writer& stream);

// What Do reports.
struct Outcome {
  std::optional<http::Response> response;      // the answer, when one came
  std::optional<support::Error> error;         // what went wrong, if anything
  std::optional<ErrorResponse> errorResponse;  // set with `error` for an undecoded error status
};

using Sender = std::function<support::Expected<http::Response>(const http::Request&)>;

struct Client {
  Sender HTTPClient;    // empty: kit::http::Send
  Values DefaultHeader;  // added to every request that lacks the header

  // Builds and sends the request. Accept and Content-Type default to "application/json".
  //  - not answered, or not built: the error, no response;
  //  - error status: a non-empty body is decoded as JSON into `errorResult` when one is given,
  //    and that success means no error; otherwise the ErrorResponse;
  //  - success status: the body goes to `result` (a stream receives it as it is; a record gets
  //    the first JSON value, an empty body being ErrEmptyResponseBody).
  Outcome Do(Request& request, const Target& result = {}, const Target& errorResult = {}) const;
};

}  // namespace kit::rest

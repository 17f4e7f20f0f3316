/*
 * Sends REST requests and routes the answer. Client::Do builds the HTTP request from a Request,
 * fills in default headers, sends it through HTTPClient or kit::http::Send, and then hands the
 * body to a Target according to the status. A Target is empty, a stream that receives raw bytes,
 * or a decoder callback created by one of the Into overloads. FirstValue trims a success body to
 * its first JSON value before decoding.
 */
#include "kit/rest/client.hpp"

#include "support/format.hpp"
#include "support/ascii.hpp"

namespace kit::rest {
namespace {

using http::HasHeader;

// The text of the first JSON value in the body ("" when there is none), so that what follows
// it does not matter. A value that never ends is given whole, for the parser to report.
std::string_view FirstValue(std::string_view body) {
  // Example: for ' {"a":[1]} tail' the leading blank is skipped and depth rises to 2, then falls
  // back to 0 at the closing brace, giving {"a":[1]}. For '42,7' the scalar branch stops at the
  // comma and gives 42.
  std::size_t start = 0;
  while (start < body.size() && support::IsAsciiSpace(body[start])) ++start;
  if (start == body.size()) return {};
  const char first = body[start];
  std::size_t i = start;
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool inString = false;
    for (; i < body.size(); ++i) {
      const char c = body[i];
      if (inString) {
        if (c == '\\') {
          // Skips the escaped character, so an escaped quote does not end the string.
          ++i;
        } else if (c == '"') {
          inString = false;
          if (depth == 0) return body.substr(start, i + 1 - start);
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth <= 0) return body.substr(start, i + 1 - start);
      }
    }
    return body.substr(start);
  }
  // A number or a word runs to the next delimiter.
  constexpr std::string_view kDelimiters = ",]}{[\"";
  while (i < body.size() && !support::IsAsciiSpace(body[i]) && kDelimiters.find(body[i]) == std::string_view::npos) ++i;
  return body.substr(start, i - start);
}

}  // namespace

std::string ErrorResponse::Error() const {
  return support::Sprintf("Error response from server. Status code: %v; message: %v", StatusCode, Message);
}

support::Error ErrEmptyResponseBody() { return support::Error(std::string(kErrEmptyResponseBody)); }

Target Target::Stream(support::Writer& stream) {
  Target target;
  target.stream_ = &stream;
  return target;
}

Target Target::Decoder(std::function<support::Status(std::string_view json)> decode) {
  Target target;
  target.decode_ = std::move(decode);
  return target;
}

Target Into(nlohmann::json& value) {
  // The lambda holds a reference, so the json value must outlive the Target and any Do call that
  // uses it.
  return Target::Decoder([&value](std::string_view json) -> support::Status {
    auto parsed = support::json::Parse(json);
    if (!parsed) return std::unexpected(parsed.error());
    value = std::move(*parsed);
    return {};
  });
}

Target Into(support::Writer& stream) { return Target::Stream(stream); }

Outcome Client::Do(Request& request, const Target& result, const Target& errorResult) const {
  Outcome outcome;
  auto built = request.Build();
  if (!built) {
    outcome.error = built.error();
    return outcome;
  }
  http::Request& httpRequest = *built;
  for (const auto& [name, values] : DefaultHeader) {
    // A header the request already carries keeps its own values; default names are canonicalised
    // before being appended.
    if (HasHeader(httpRequest.headers, name)) continue;
    for (const auto& value : values) httpRequest.headers.emplace_back(CanonicalHeaderKey(name), value);
  }
  if (!HasHeader(httpRequest.headers, "Accept")) httpRequest.headers.emplace_back("Accept", "application/json");
  if (!HasHeader(httpRequest.headers, "Content-Type")) {
    httpRequest.headers.emplace_back("Content-Type", "application/json");
  }

  auto sent = HTTPClient ? HTTPClient(httpRequest) : http::Send(httpRequest);
  if (!sent) {
    outcome.error = sent.error();
    return outcome;
  }
  outcome.response = std::move(*sent);
  const http::Response& response = *outcome.response;

  // Any status outside 200-299, 3xx included, is treated as an error.
  if (response.status < 200 || response.status > 299) {
    // Only a decoding target takes an error body; the caller then reads its error record.
    if (!response.body.empty() && !errorResult.absent() && errorResult.stream() == nullptr &&
        errorResult.Decode(response.body)) {
      // The decoder receives the whole error body, not just its first value. A successful decode
      // leaves outcome.error unset even though the status was an error.
      return outcome;
    }
    outcome.errorResponse = ErrorResponse{response.status, response.body};
    outcome.error = support::Error(outcome.errorResponse->Error());
    return outcome;
  }

  // With no target the body is ignored, and the outcome carries no error whatever the body holds.
  if (result.absent()) return outcome;
  if (result.stream() != nullptr) {
    result.stream()->Write(response.body);  // a stream takes what it is given
    return outcome;
  }
  const std::string_view first = FirstValue(response.body);
  // A body of only whitespace also lands here, since FirstValue skips leading whitespace.
  if (first.empty()) {
    outcome.error = ErrEmptyResponseBody();
    return outcome;
  }
  if (auto decoded = result.Decode(first); !decoded) outcome.error = decoded.error();
  return outcome;
}

}  // namespace kit::rest

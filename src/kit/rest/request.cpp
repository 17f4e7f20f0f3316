/*
 * Turns the chained settings of a Request into one http::Request. Build validates the method and
 * merges added query parameters into the URL's own query through MergeQuery. It then picks the
 * body by precedence: multipart when files exist, else a URL-encoded form, else the stored body
 * variant. Finally it copies every header out in name order. Helpers parse and re-encode
 * form-escaped queries, read streams to the end, and reject JSON numbers that have no JSON text.
 */
#include "kit/rest/request.hpp"

#include <cmath>
#include <optional>

#include "kit/rest/multipart.hpp"
#include "support/ascii.hpp"
#include "support/format.hpp"
#include "support/json.hpp"

namespace kit::rest {
namespace {

// The HTTP token characters, used both to validate methods and to decide whether a header name is
// canonicalised.
bool IsTokenChar(char c) {
  if (support::IsAsciiAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A form-escaped text: "+" is a blank, %XX a byte; nullopt for a broken escape.
std::optional<std::string> FormUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Example: for "a%4", i=1 and i+2=3 is not below size 3, so it fails; "a%41" decodes to
      // "aA".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = support::HexDigitValue(text[i + 1]);
      const int lo = support::HexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The URL's own query values; pieces that do not decode are skipped.
void ParseQueryInto(std::string_view query, Values& values) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces (from "&&") and pieces holding ';' are dropped; a piece without '=' keeps its
    // key with an empty value.
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    const auto eq = piece.find('=');
    auto key = FormUnescape(piece.substr(0, eq));
    auto value = FormUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key || !value) continue;
    // Repeated keys collect their values in URL order.
    values[*key].push_back(std::move(*value));
  }
}

http::Params Flatten(const Values& values) {
  http::Params pairs;
  for (const auto& [name, list] : values) {
    for (const auto& value : list) pairs.emplace_back(name, value);
  }
  return pairs;
}

// The URL with the added parameters merged into its query, or the parse error.
support::Expected<std::string> MergeQuery(const std::string& rawUrl, const Values& added) {
  // Any byte below 0x20, or 0x7F, rejects the whole URL before anything else.
  for (const char c : rawUrl) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return support::Fail("parse " + support::Quote(rawUrl) + ": net/url: invalid control character in URL");
    }
  }
  // front() needs a non-empty URL; Build only calls this when rawUrl_ is not empty.
  if (rawUrl.front() == ':') return support::Fail("parse " + support::Quote(rawUrl) + ": missing protocol scheme");
  const auto hash = rawUrl.find('#');
  const std::string fragment = hash == std::string::npos ? "" : rawUrl.substr(hash);
  std::string base = rawUrl.substr(0, hash);
  Values query;
  // The query is rebuilt through a map, so keys come out ascending with the URL's values before
  // the added ones. For ...?b=2&a=1 with a=3 added, the pairs passed to EncodeQuery are a=1, a=3,
  // b=2.
  if (const auto mark = base.find('?'); mark != std::string::npos) {
    ParseQueryInto(std::string_view(base).substr(mark + 1), query);
    base.resize(mark);
  }
  for (const auto& [name, list] : added) {
    auto& into = query[name];
    into.insert(into.end(), list.begin(), list.end());
  }
  // A '?' is appended even when the URL had none, and the fragment goes back after the new query.
  return base + "?" + http::EncodeQuery(Flatten(query)) + fragment;
}

support::Expected<std::string> ReadAll(support::Reader& reader) {
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = reader.Read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    // A zero-byte read ends the stream; a read error discards what was read so far.
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

// The text of the first number JSON cannot hold, if any.
std::optional<std::string> UnsupportedNumber(const nlohmann::json& value) {
  // Integers are never flagged. Only NaN and infinities among floats are, searched depth-first
  // through arrays and object values.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return std::nullopt;
  }
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (auto bad = UnsupportedNumber(element)) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (const char c : name) {
    // Example: "content-TYPE" becomes "Content-Type", while "x api" holds a space, which is not a
    // token character, and comes back unchanged.
    if (!IsTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? support::AsciiUpper(c) : support::AsciiLower(c);
    // The character after each '-' is upper-cased and every other one lower-cased.
    upper = c == '-';
  }
  return out;
}

Request::Request(std::string method, std::string rawUrl) : method_(std::move(method)), rawUrl_(std::move(rawUrl)) {}

Request& Request::Method(std::string name) {
  method_ = std::move(name);
  return *this;
}

Request& Request::Add(std::string_view name, std::string value) {
  header_[CanonicalHeaderKey(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Set(std::string_view name, std::string value) {
  header_[CanonicalHeaderKey(name)] = {std::move(value)};
  return *this;
}

Request& Request::Query(std::string name, std::string value) {
  queryParams_[std::move(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Field(std::string name, std::string value) {
  formParams_[std::move(name)].push_back(std::move(value));
  return *this;
}

Request& Request::File(std::string field, std::string name, std::shared_ptr<support::Reader> content,
                       std::string type) {
  files_[std::move(field)].push_back(rest::File{std::move(name), std::move(content), std::move(type)});
  return *this;
}

Request& Request::Body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

Request& Request::Body(std::shared_ptr<support::Reader> stream) {
  body_ = std::move(stream);
  return *this;
}

Request& Request::Body(nlohmann::json value) {
  body_ = std::move(value);
  return *this;
}

support::Expected<http::Request> Request::Build() {
  http::Request out;
  // An empty method sends GET; the error text quotes the method as it was set.
  out.method = method_.empty() ? "GET" : method_;
  for (const char c : out.method) {
    // The method goes into the request line as it is.
    if (!IsTokenChar(c)) return support::Fail("net/http: invalid method " + support::Quote(method_));
  }

  out.url = rawUrl_;
  if (!rawUrl_.empty() && !queryParams_.empty()) {
    auto merged = MergeQuery(rawUrl_, queryParams_);
    if (!merged) return std::unexpected(merged.error());
    out.url = std::move(*merged);
  }

  // A copy, so the Content-Type set below for multipart or form bodies does not change the
  // request's own headers. It does replace any Content-Type set by the caller.
  Values header = header_;
  if (!files_.empty()) {
    MultipartWriter writer;
    for (auto& [field, list] : files_) {
      for (auto& file : list) {
        std::string content;
        if (file.Content) {
          auto read = ReadAll(*file.Content);
          // Released before the error check, so a failed read still drops the stream and a later
          // Build sends that file empty.
          file.Content.reset();  // the stream is done with, whatever the outcome
          if (!read) return std::unexpected(read.error());
          content = std::move(*read);
        }
        // The type becomes a part header, so CR or LF in it is refused; this is checked only after
        // the content has been read.
        if (file.Type.find_first_of("\r\n") != std::string::npos) {
          return support::Fail("invalid header field value for \"Content-Type\"");
        }
        writer.AddFile(field, file.Name, file.Type, content);
      }
    }
    for (const auto& [name, list] : formParams_) {
      for (const auto& value : list) writer.AddField(name, value);
    }
    header["Content-Type"] = {writer.FormDataContentType()};
    out.body = writer.Close();
  } else if (!formParams_.empty()) {
    header["Content-Type"] = {"application/x-www-form-urlencoded"};
    out.body = http::EncodeQuery(Flatten(formParams_));
  } else if (auto* bytes = std::get_if<std::string>(&body_)) {
    out.body = *bytes;
  } else if (auto* stream = std::get_if<std::shared_ptr<support::Reader>>(&body_)) {
    // A null stream sends an empty body, as does a body never set.
    if (*stream) {
      auto read = ReadAll(**stream);
      if (!read) return std::unexpected(read.error());
      out.body = std::move(*read);
    }
  } else if (auto* value = std::get_if<nlohmann::json>(&body_)) {
    if (auto bad = UnsupportedNumber(*value)) {
      return support::Fail("Invalid JSON request: json: unsupported value: " + *bad);
    }
    support::json::Writer writer;
    writer.Json(*value);
    out.body = writer.str();
  }

  // Header values go out in name order and, within a name, in the order added.
  for (const auto& [name, list] : header) {
    for (const auto& value : list) out.headers.emplace_back(name, value);
  }
  return out;
}

}  // namespace kit::rest

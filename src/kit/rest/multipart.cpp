/*
 * Builds a multipart/form-data body in memory. The constructor picks a boundary of 30 random bytes
 * written in hexadecimal, and each Add call appends one part headed by that boundary. Close then
 * appends the closing delimiter and hands the body over.
 */
#include "kit/rest/multipart.hpp"

#include <random>

#include "support/ascii.hpp"

namespace kit::rest {

MultipartWriter::MultipartWriter() {
  std::random_device random;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 30; ++i) support::AppendHexByte(boundary_, static_cast<unsigned char>(byte(random)));
}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

void MultipartWriter::beginPart() {
  // Only parts after the first get a CRLF before the delimiter; that CRLF also ends the previous
  // part's content.
  body_ += first_ ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "\r\n";
  first_ = false;
}

void MultipartWriter::AddFile(std::string_view field, std::string_view fileName, std::string_view contentType,
                              std::string_view content) {
  beginPart();
  body_ += "Content-Disposition: form-data; name=\"" + EscapeDispositionName(field) + "\"; filename=\"" +
           EscapeDispositionName(fileName) + "\"\r\n";
  body_ += "Content-Type: ";
  body_ += contentType.empty() ? std::string_view("application/octet-stream") : contentType;
  body_ += "\r\n\r\n";
  body_ += content;
}

void MultipartWriter::AddField(std::string_view field, std::string_view value) {
  beginPart();
  body_ += "Content-Disposition: form-data; name=\"" + EscapeDispositionName(field) + "\"\r\n\r\n";
  body_ += value;
}

std::string MultipartWriter::Close() {
  body_ += first_ ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
  // The body is moved out, leaving the writer without it. A writer with no parts yields only
  // --<boundary>--\r\n.
  return std::move(body_);
}

std::string EscapeDispositionName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Example: a"b becomes a\"b.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kit::rest

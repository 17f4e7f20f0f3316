// multipart/form-data bodies: file parts, then plain fields, between random boundaries.
#pragma once

#include <string>
#include <string_view>

namespace kit::rest {

class MultipartWriter {
 public:
  MultipartWriter();  // with a fresh random boundary (60 hexadecimal digits)

  // "multipart/form-data; boundary=<boundary>"
  std::string FormDataContentType() const;
  // A file part: Content-Disposition with the field and the file name, then Content-Type.
  void AddFile(std::string_view field, std::string_view fileName, std::string_view contentType,
               std::string_view content);
  // A plain form-data part.
  void AddField(std::string_view field, std::string_view value);
  // The body with its closing boundary.
  std::string Close();

 private:
  void beginPart();
  std::string boundary_;
  std::string body_;
  bool first_ = true;
};

// A name for a Content-Disposition parameter: backslash and double quote preceded by a
// backslash; carriage return and line feed as %0D and %0A, so no name can end the header.
std::string EscapeDispositionName(std::string_view name);

}  // namespace kit::rest

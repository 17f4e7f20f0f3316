// The client of the service's validation function. Each operation gives either a verdict on the
// definition (valid, or not valid with the finished message) or an Error when no verdict could
// be had (no answer, an error answer of the service, an unreadable file). It never writes to the
// terminal: a request without an answer fails with kind NoAnswer, its transport errors ("[...]")
// in the error's detail for the command that shows them.
#pragma once

#include <string>

#include "plugin/api/definition_upload.hpp"
#include "plugin/models/sdk_gen.hpp"
#include "support/error.hpp"

namespace plugin::api {

struct Verdict {
  bool valid = false;
  std::string message;  // why the definition is not valid: translated and coloured; "" when valid
};
using ValidationResult = support::Expected<Verdict>;

// The outcome as a single error or none: no error exactly when the definition is valid.
support::Status AsStatus(const ValidationResult& result);

class OpenAPIValidator {
 public:
  virtual ~OpenAPIValidator() = default;

  // Sends definition text fetched on the user's machine, labelled with `contentType`. The text is
  // taken, not copied: a definition fetched from this machine may be hundreds of megabytes.
  virtual ValidationResult ValidateOpenAPIDefinitionFromLocalHost(std::string definition,
                                                                  const std::string& contentType,
                                                                  const std::string& token) = 0;
  // Lets the service fetch the definition from `url`.
  virtual ValidationResult ValidateOpenAPIDefinitionFromURL(const std::string& url, const std::string& token) = 0;
  // Uploads the file at `path`, named exactly `path`.
  virtual ValidationResult ValidateOpenAPIDefinitonFromFile(const std::string& path, const std::string& token) = 0;
  // True when `url` answers a plain GET with 200 and the service finds its definition valid.
  virtual bool ValidateOpenAPIExistsAndValidate(const std::string& url, const std::string& token) = 0;
};

class openAPIValidator final : public OpenAPIValidator {
 public:
  // `apiURL`: the service's base URL without a trailing slash.
  explicit openAPIValidator(std::string apiURL);

  ValidationResult ValidateOpenAPIDefinitionFromLocalHost(std::string definition,
                                                          const std::string& contentType,
                                                          const std::string& token) override;
  ValidationResult ValidateOpenAPIDefinitionFromURL(const std::string& url, const std::string& token) override;
  ValidationResult ValidateOpenAPIDefinitonFromFile(const std::string& path, const std::string& token) override;
  // ValidateOpenAPIDefinitonFromFile of a file already opened (or bundled), named `upload.path`.
  ValidationResult ValidateOpenAPIDefinitonFromFile(const DefinitionUpload& upload, const std::string& token);
  bool ValidateOpenAPIExistsAndValidate(const std::string& url, const std::string& token) override;

 private:
  std::string apiURL_;
};

// The findings as shown to the user: indented by four blanks, absent lists as null, "<", ">" and
// "&" escaped.
std::string printFormattedJSON(const models::Details& details);

}  // namespace plugin::api

/*
 * Each operation builds an authorized POST to a path under the service's base URL, sends it and
 * hands the result to Outcome, which alone decides between a verdict and an error. Outcome decodes
 * the body as a validator record, keeps a decoding failure as a message, and asks
 * ValidateErrorMessage for the text of every answer but a passing one. The file upload reads the
 * definition while sending, so the unchanged-file check runs after the response and before
 * Outcome.
 */
#include "plugin/api/openapi_validator.hpp"

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/error_lists.hpp"
#include "plugin/api/requests.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"
#include "support/value.hpp"

namespace plugin::api {
namespace {

using i18n::T;
using kit::terminal::Colorize;
using kit::terminal::ColorizeBold;
using kit::terminal::FailureColor;
using kit::terminal::kBlue;
using kit::terminal::kRed;
using kit::terminal::kWhite;
using support::ShownText;

// getErrorMessageFromValidateResponse: the message for any answer but a valid one. `errors` are
// those reported for the request: none, or the one saying that the body did not decode.
std::string ValidateErrorMessage(const models::OpenAPIValidatorResponse& record, const kit::http::Response& response,
                                 const std::vector<std::string>& errors) {
  // This is used when an error answer's body does not decode. The list holds the record's decoding
  // error, or is "[]" when the body decoded as a record but not in the error's shape.
  const auto internalError = [&] {
    return T("An internal error has occurred:\n{{.ERROR}}",
             {{"ERROR", Colorize(detail::ErrorListText(errors), kWhite)}});
  };
  switch (response.status) {
    case 200:
      return T("Status: {{.STATUS}}\nDetails:{{.Details}}",
               {{"STATUS", ColorizeBold(ShownText(record.Status), kBlue)},
                {"Details", FailureColor(ShownText(printFormattedJSON(record.Details)))}});
    case 400: {
      models::SdkGenParseError error;
      if (!support::json::DecodeInto(response.body, error)) return internalError();
      return T(
          "There was an error parsing the OpenAPI:\n{{.MESSAGE}}\nList of errors returned:\n{{.ERRORS}}",
          {{"MESSAGE", FailureColor(ShownText(error.Message))}, {"ERRORS", detail::ParseErrorListText(error.Errors)}});
    }
    // 500 and 503 differ only in framing: 500 shows the service's message alone and uncoloured.
    case 500: {
      models::SdkGenErrorResponse error;
      if (!support::json::DecodeInto(response.body, error)) return internalError();
      return T("{{.MESSAGE}}", {{"MESSAGE", ShownText(error.Message)}});
    }
    case 503: {
      models::SdkGenErrorResponse error;
      if (!support::json::DecodeInto(response.body, error)) return internalError();
      return T("Unable to validate the OpenAPI:\nError{{.MESSAGE}}",
               {{"MESSAGE", FailureColor(ShownText(error.Message))}});
    }
    default:
      // Any other status, 401 or 404 for example, ends here, whatever the body says.
      return "An unexpected error occurred.";  // deliberately not translated
  }
}

// The validation result rule. A verdict is a well-formed 200 answer, or a 400 answer carrying the
// service's parse errors; every other outcome means no verdict could be had.
ValidationResult Outcome(const support::Expected<kit::http::Response>& response) {
  // With no response at all, the bracketed transport errors go into the message in red and,
  // uncoloured, into the error's detail, with kind NoAnswer.
  if (!response) {
    std::string list = detail::ErrorListText({response.error().message});
    support::Error error(support::ErrorKind::NoAnswer,
                         T("An unexpected error occurred.\nError: {{.ERROR}}", {{"ERROR", Colorize(list, kRed)}}));
    error.detail = std::move(list);
    return std::unexpected(std::move(error));
  }
  models::OpenAPIValidatorResponse record;
  std::vector<std::string> errors;
  // A body that does not decode is not yet a failure: its message is kept for the internal-error
  // text and to tell a well-formed 200 apart.
  if (auto decoded = support::json::DecodeInto(response->body, record); !decoded) {
    errors.push_back(decoded.error().message);
  }
  // PASS on a 200 is valid at once, and no message is built.
  if (response->status == 200 && record.Status == "PASS") return Verdict{true, ""};
  std::string message = ValidateErrorMessage(record, *response, errors);
  // A 200 whose body decoded but did not pass is a verdict, while a 200 that did not decode falls
  // through to an error.
  if (response->status == 200 && errors.empty()) return Verdict{false, std::move(message)};
  if (response->status == 400) {
    // A 400 is a verdict only when its body holds the service's parse errors, decoded as in
    // ValidateErrorMessage. Otherwise, as for 500, 503 and the rest, no verdict could be had.
    models::SdkGenParseError error;
    if (support::json::DecodeInto(response->body, error)) return Verdict{false, std::move(message)};
  }
  return support::Fail(std::move(message));
}

}  // namespace

// No verdict passes its error on, an invalid verdict becomes an error carrying its message, and a
// valid one is no error.
support::Status AsStatus(const ValidationResult& result) {
  if (!result) return std::unexpected(result.error());
  if (!result->valid) return support::Fail(result->message);
  return {};
}

std::string printFormattedJSON(const models::Details& details) {
  support::json::WriteOptions options;
  options.indent = true;
  options.indentUnit = "    ";
  return support::json::Encode(details, options);
}

openAPIValidator::openAPIValidator(std::string apiURL) : apiURL_(std::move(apiURL)) {}

ValidationResult openAPIValidator::ValidateOpenAPIDefinitionFromLocalHost(std::string definition,
                                                                          const std::string& contentType,
                                                                          const std::string& token) {
  auto request = detail::AuthorizedRequest("POST", apiURL_ + "/sdkgen/api/validate/raw", token);
  request.headers.emplace_back("Content-Type", contentType);
  request.body = std::move(definition);
  request.sendOnce = true;  // an upload is sent once, as a generation request is
  return Outcome(kit::http::Send(request));
}

ValidationResult openAPIValidator::ValidateOpenAPIDefinitionFromURL(const std::string& url, const std::string& token) {
  auto request = detail::AuthorizedRequest("POST", apiURL_ + "/sdkgen/api/validate", token);
  request.query = {{"url", url}};
  request.headers.emplace_back("Content-Type", "application/json");
  // The service fetches the definition itself from the url query parameter, so the JSON-labelled
  // body is empty.
  request.body = "";
  return Outcome(kit::http::Send(request));
}

ValidationResult openAPIValidator::ValidateOpenAPIDefinitonFromFile(const std::string& path, const std::string& token) {
  auto upload = openDefinitionFile(path);
  if (!upload) return std::unexpected(std::move(upload.error()));
  return ValidateOpenAPIDefinitonFromFile(*upload, token);
}

ValidationResult openAPIValidator::ValidateOpenAPIDefinitonFromFile(const DefinitionUpload& upload,
                                                                    const std::string& token) {
  auto request = detail::AuthorizedRequest("POST", apiURL_ + "/sdkgen/api/validate/upload", token);
  request.files = {detail::DefinitionPart(upload)};
  request.sendOnce = true;
  // The file is read while the request is sent. The check comes after, so a change during the
  // upload is caught, and its error wins over any answer.
  const auto response = kit::http::Send(request);
  // A verdict on a definition that changed meanwhile is no verdict on the user's.
  if (auto unchanged = detail::CheckDefinitionUnchanged(*upload.file, upload.path); !unchanged) {
    return std::unexpected(std::move(unchanged.error()));
  }
  return Outcome(response);
}

bool openAPIValidator::ValidateOpenAPIExistsAndValidate(const std::string& url, const std::string& token) {
  // An unreachable URL is never sent to the service, and a failed validation and an invalid
  // verdict both give false.
  if (!detail::AnswersWith200(url)) return false;
  const auto result = ValidateOpenAPIDefinitionFromURL(url, token);
  return result && result->valid;
}

}  // namespace plugin::api

#include "plugin/api/sdk_gen.hpp"

#include <thread>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/texts.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/shown_text.hpp"

namespace plugin::api {
namespace {

using i18n::T;
using kit::terminal::ColorizeBold;
using support::ShownText;

bool IsAccepted(long status) { return status == 200 || status == 201 || status == 202; }

// getErrorMessageFromSDKGenHTTPResponse: the message for a generation answer outside 200-202.
std::string GenerationErrorMessage(long status, const std::string& body) {
  if (status == 400) {
    models::SdkGenParseError error;
    if (!support::json::DecodeInto(body, error)) return T("An internal error has occurred.");
    return T("There was an error parsing the OpenAPI:\n{{.MESSAGE}}\nList of errors returned:\n{{.ERRORS}}",
             {{"MESSAGE", ColorizeBold(ShownText(error.Message), 31)},
              {"ERRORS", detail::ParseErrorListText(error.Errors)}});
  }
  if (status == 401 || status == 403 || status == 502 || status == 503) {
    models::SdkGenErrorResponse error;
    if (!support::json::DecodeInto(body, error)) return T("An internal error has occurred.");
    return T("Unable to generate the SDK\nError: {{.MESSAGE}}",
             {{"MESSAGE", ColorizeBold(ShownText(error.Message), 31)}});
  }
  return T("An unexpected error occurred.");
}

support::Expected<models::SdkGenResponse> GenerationResult(const support::Expected<kit::http::Response>& response,
                                                           std::string_view noResponseText) {
  if (!response) return support::Fail(T(noResponseText));
  if (!IsAccepted(response->status)) return support::Fail(GenerationErrorMessage(response->status, response->body));
  // An accepted job is returned even when its body does not decode: its fields stay empty.
  models::SdkGenResponse record;
  (void)support::json::DecodeInto(response->body, record);
  return record;
}

bool IsWorking(const std::string& status) {
  return status == "RUNNING" || status == "NOT_STARTED" || status == "VALIDATING_SPEC";
}

}  // namespace

sdkGen::sdkGen(std::string apiURL_, int maxSeconds_, std::chrono::nanoseconds timeUnits_)
    : apiURL(std::move(apiURL_)), maxSeconds(maxSeconds_), timeUnits(timeUnits_) {}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromOpenAPIURL(const std::string& sdkName,
                                                                           const std::string& url,
                                                                           const std::string& platform,
                                                                           const std::string& token) {
  auto request = detail::AuthorizedRequest(
      "POST", apiURL + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(platform), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = support::json::Encode(models::SdkGeneratorJobDescriptor{sdkName, {}, url});
  return GenerationResult(kit::http::Send(request), "An unexpected error occurred");
}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                            const std::string& path,
                                                                            const std::string& platform,
                                                                            const std::string& token) {
  auto file = detail::OpenDefinitionFile(path);
  if (!file) return std::unexpected(file.error());
  auto request = detail::AuthorizedRequest(
      "POST", apiURL + "/sdkgen/api/generator/upload/" + kit::http::EscapePathSegment(platform), token);
  request.query = {{"name", sdkName}};
  request.files = {{"file", path, "application/octet-stream", {}, std::move(*file)}};
  return GenerationResult(kit::http::Send(request), "An unexpected error occurred.");
}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromLocalData(const std::string& sdkName,
                                                                          const std::string& definition,
                                                                          const std::string& platform,
                                                                          const std::string& contentType,
                                                                          const std::string& token) {
  auto request = detail::AuthorizedRequest("POST",
                                           apiURL + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(sdkName) +
                                               "/" + kit::http::EscapePathSegment(platform),
                                           token);
  request.headers.emplace_back("Content-Type", contentType);
  request.body = definition;
  return GenerationResult(kit::http::Send(request), "An unexpected error occurred.");
}

support::Status sdkGen::WaitForSDKJobToFinish(const std::string& jobID, const std::string& token) {
  const auto request = detail::AuthorizedRequest(
      "GET", apiURL + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(jobID) + "/status", token);
  // One record serves every poll: a body that does not decode leaves the previous poll's values.
  models::JobStatusResponse record;
  int counted = 0;
  int uncounted = 0;
  while (counted < kMaxCountedPolls) {
    std::string problem;  // why this poll neither settled the job nor counted
    const auto response = kit::http::Send(request);
    if (!response) {
      problem = response.error().message;
    } else {
      const bool decoded = support::json::DecodeInto(response->body, record).has_value();
      bool working = false;
      if (IsAccepted(response->status)) {
        const std::string& status = record.Status;
        if (status == "FINISHED") return {};
        if (status == "FAILED") {
          std::vector<std::string> entries;
          for (const auto& m : record.Messages) entries.push_back("{" + m.Message + "}");
          return support::Fail(T("Generation Failed.\n{{.Details}}", {{"Details", detail::ErrorListText(entries)}}));
        }
        if (status == "VALIDATION_FAILED") {
          // Without a message there is nothing more to say than the verdict.
          const std::string first = record.Messages.empty() ? "" : record.Messages.front().Message;
          return support::Fail(
              T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", ShownText(first)}}));
        }
        if (status == "NONEXISTENT") return support::Fail(T("Internal error, try again"));
        if (IsWorking(status)) {
          working = true;
          ++counted;
          std::this_thread::sleep_for(PollInterval());
        }
      }
      if (response->status == 404) {
        return support::Fail(T("SDKJob {{.Job}} does not exist.", {{"Job", ColorizeBold(ShownText(jobID), 34)}}));
      }
      if (!decoded) {
        if (record.Messages.empty()) return support::Fail(T("Generation Error"));
        return support::Fail(
            T("Generation Error\n{{.Message}}", {{"Message", ShownText(record.Messages.front().Message)}}));
      }
      if (working) continue;
      problem = IsAccepted(response->status) ? "unexpected job status \"" + record.Status + "\""
                                             : "unexpected status code " + std::to_string(response->status);
    }
    // Answers that say nothing about the job are paced like the others and bounded, so an
    // unreachable or confused service cannot make this loop spin.
    if (++uncounted >= kMaxUncountedPolls) {
      return support::Fail(T("Unable to check status of SDK generation job: {{.Job}}\n{{.Error}}",
                             {{"Job", ColorizeBold(ShownText(jobID), 34)},
                              {"Error", kit::terminal::Colorize(detail::ErrorListText({problem}), 37)}}));
    }
    std::this_thread::sleep_for(PollInterval());
  }
  return {};
}

}  // namespace plugin::api

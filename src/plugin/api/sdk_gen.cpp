#include "plugin/api/sdk_gen.hpp"

#include <thread>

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
using kit::terminal::ColorizeBold;
using kit::terminal::FailureColor;
using kit::terminal::kBlue;
using support::ShownText;

bool IsAccepted(long status) { return status == 200 || status == 201 || status == 202; }

// getErrorMessageFromSDKGenHTTPResponse: the message for a generation answer outside 200-202.
std::string GenerationErrorMessage(long status, const std::string& body) {
  if (status == 400) {
    models::SdkGenParseError error;
    if (!support::json::DecodeInto(body, error)) return T("An internal error has occurred.");
    return T(
        "There was an error parsing the OpenAPI:\n{{.MESSAGE}}\nList of errors returned:\n{{.ERRORS}}",
        {{"MESSAGE", FailureColor(ShownText(error.Message))}, {"ERRORS", detail::ParseErrorListText(error.Errors)}});
  }
  if (status == 401 || status == 403 || status == 502 || status == 503) {
    models::SdkGenErrorResponse error;
    if (!support::json::DecodeInto(body, error)) return T("An internal error has occurred.");
    return T("Unable to generate the SDK\nError: {{.MESSAGE}}", {{"MESSAGE", FailureColor(ShownText(error.Message))}});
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

// What one status poll says.
enum class PollAnswer {
  Finished,
  Failed,            // the job failed: its messages say why
  ValidationFailed,  // the definition is not valid: its first message says why
  Nonexistent,       // the service lost the job
  NoSuchJob,         // answered 404
  Working,           // still working: counted, then one interval's wait
  StaleWorking,      // the body did not decode and the record still holds an earlier poll's working
                     // state: one interval's wait as for a working poll, then failed as undecodable
  Undecodable,       // the body did not decode
  Silent,            // no answer, or one about no job (another status code, an unknown state):
                     // paced and bounded, never counted
};

// The answer of one poll. `record` is the one record every poll decodes into, so a body that
// does not decode leaves the earlier poll's values in it, and they still count.
PollAnswer ClassifyPoll(const support::Expected<kit::http::Response>& response, bool decoded,
                        const models::JobStatusResponse& record) {
  if (!response) return PollAnswer::Silent;
  const bool accepted = IsAccepted(response->status);
  if (accepted) {
    if (record.Status == "FINISHED") return PollAnswer::Finished;
    if (record.Status == "FAILED") return PollAnswer::Failed;
    if (record.Status == "VALIDATION_FAILED") return PollAnswer::ValidationFailed;
    if (record.Status == "NONEXISTENT") return PollAnswer::Nonexistent;
  }
  if (response->status == 404) return PollAnswer::NoSuchJob;
  const bool working = accepted && IsWorking(record.Status);
  if (!decoded) return working ? PollAnswer::StaleWorking : PollAnswer::Undecodable;
  return working ? PollAnswer::Working : PollAnswer::Silent;
}

// Why a silent poll said nothing about the job.
std::string SilenceReason(const support::Expected<kit::http::Response>& response,
                          const models::JobStatusResponse& record) {
  if (!response) return response.error().message;
  if (IsAccepted(response->status)) return "unexpected job status \"" + record.Status + "\"";
  return "unexpected status code " + std::to_string(response->status);
}

}  // namespace

sdkGen::sdkGen(std::string apiURL, int maxSeconds, std::chrono::nanoseconds timeUnits)
    : apiURL_(std::move(apiURL)), maxSeconds_(maxSeconds), timeUnits_(timeUnits) {}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromOpenAPIURL(const std::string& sdkName,
                                                                           const std::string& url,
                                                                           const std::string& platform,
                                                                           const std::string& token) {
  auto request = detail::AuthorizedRequest(
      "POST", apiURL_ + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(platform), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = support::json::Encode(models::SdkGeneratorJobDescriptor{sdkName, {}, url});
  request.sendOnce = true;  // a job must not be created twice
  return GenerationResult(kit::http::Send(request), "An unexpected error occurred");
}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                            const std::string& path,
                                                                            const std::string& platform,
                                                                            const std::string& token) {
  auto upload = openDefinitionFile(path);
  if (!upload) return std::unexpected(std::move(upload.error()));
  return GenerateSDKFromOpenAPIFile(sdkName, *upload, platform, token);
}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                             const DefinitionUpload& upload,
                                                                             const std::string& platform,
                                                                             const std::string& token) {
  auto request = detail::AuthorizedRequest(
      "POST", apiURL_ + "/sdkgen/api/generator/upload/" + kit::http::EscapePathSegment(platform), token);
  request.query = {{"name", sdkName}};
  request.files = {detail::DefinitionPart(upload)};
  request.sendOnce = true;
  const auto response = kit::http::Send(request);
  // Whatever the service made of a definition that changed meanwhile, it is not the user's.
  if (auto unchanged = detail::CheckDefinitionUnchanged(*upload.file, upload.path); !unchanged) {
    return std::unexpected(std::move(unchanged.error()));
  }
  return GenerationResult(response, "An unexpected error occurred.");
}

support::Expected<models::SdkGenResponse> sdkGen::GenerateSDKFromLocalData(const std::string& sdkName,
                                                                          std::string definition,
                                                                          const std::string& platform,
                                                                          const std::string& contentType,
                                                                          const std::string& token) {
  auto request = detail::AuthorizedRequest("POST",
                                           apiURL_ + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(sdkName) +
                                               "/" + kit::http::EscapePathSegment(platform),
                                           token);
  request.headers.emplace_back("Content-Type", contentType);
  request.body = std::move(definition);
  request.sendOnce = true;
  return GenerationResult(kit::http::Send(request), "An unexpected error occurred.");
}

support::Status sdkGen::WaitForSDKJobToFinish(const std::string& jobID, const std::string& token) {
  const auto request = detail::AuthorizedRequest(
      "GET", apiURL_ + "/sdkgen/api/generator/" + kit::http::EscapePathSegment(jobID) + "/status", token);
  models::JobStatusResponse record;  // one record serves every poll: see ClassifyPoll
  int counted = 0;
  int uncounted = 0;
  while (counted < kMaxCountedPolls) {
    const auto response = kit::http::Send(request);
    const bool decoded = response && support::json::DecodeInto(response->body, record).has_value();
    switch (ClassifyPoll(response, decoded, record)) {
      case PollAnswer::Finished:
        return {};
      case PollAnswer::Failed: {
        std::vector<std::string> entries;
        for (const auto& m : record.Messages) entries.push_back("{" + m.Message + "}");
        return support::Fail(T("Generation Failed.\n{{.Details}}", {{"Details", detail::ErrorListText(entries)}}));
      }
      case PollAnswer::ValidationFailed: {
        // Without a message there is nothing more to say than the verdict.
        const std::string first = record.Messages.empty() ? "" : record.Messages.front().Message;
        return support::Fail(
            T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", ShownText(first)}}));
      }
      case PollAnswer::Nonexistent:
        return support::Fail(T("Internal error, try again"));
      case PollAnswer::NoSuchJob:
        return support::Fail(T("SDKJob {{.Job}} does not exist.", {{"Job", ColorizeBold(ShownText(jobID), kBlue)}}));
      case PollAnswer::Working:
        ++counted;
        std::this_thread::sleep_for(PollInterval());
        continue;
      case PollAnswer::StaleWorking:
        std::this_thread::sleep_for(PollInterval());
        [[fallthrough]];
      case PollAnswer::Undecodable:
        if (record.Messages.empty()) return support::Fail(T("Generation Error"));
        return support::Fail(
            T("Generation Error\n{{.Message}}", {{"Message", ShownText(record.Messages.front().Message)}}));
      case PollAnswer::Silent:
        break;
    }
    // Answers that say nothing about the job are paced like the others and bounded, so an
    // unreachable or confused service cannot make this loop spin.
    if (++uncounted >= kMaxUncountedPolls) {
      return support::Fail(
          T("Unable to check status of SDK generation job: {{.Job}}\n{{.Error}}",
            {{"Job", ColorizeBold(ShownText(jobID), kBlue)},
             {"Error", kit::terminal::Colorize(detail::ErrorListText({SilenceReason(response, record)}),
                                               kit::terminal::kWhite)}}));
    }
    std::this_thread::sleep_for(PollInterval());
  }
  return {};
}

}  // namespace plugin::api

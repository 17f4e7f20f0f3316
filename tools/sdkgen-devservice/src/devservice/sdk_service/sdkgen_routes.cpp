// The SDK generation and validation service: generation jobs from a URL, an uploaded file or
// definition text; job status and download; validation of a definition given the same ways.

#include <algorithm>
#include <ctime>
#include <memory>

#include "devservice/generators/generator.hpp"
#include "devservice/generators/zip_writer.hpp"
#include "devservice/http/service_state.hpp"
#include "devservice/sdk_service/validation.hpp"

namespace devservice {
namespace {

// Sent as "cfInstance" in every rejection and message body from these routes.
constexpr const char* kInstance = "sdkgen-devservice";

// The service's answer to a request it cannot act on (status 400): a message and the problems.
struct Rejection {
  // Becomes the top-level "message" of the 400 body; the other four fill its single "errors"
  // entry, with detail sent as that entry's "message".
  std::string message;
  std::string code;
  std::string field;
  std::string detail;
  std::string resource;
};

// Always answers 400 with exactly one entry in "errors".
void sendRejection(httplib::Response& response, const Rejection& rejection) {
  SendJson(response, 400,
           {{"message", rejection.message},
            {"cfInstance", kInstance},
            {"errors",
             {{{"code", rejection.code},
               {"field", rejection.field},
               {"message", rejection.detail},
               {"resource", rejection.resource}}}}});
}

// Sent from the shared bytes in slices, not copied into the response: an archive may be large.
void sendShared(httplib::Response& response, std::shared_ptr<const std::string> bytes, const char* type) {
  // The size is read before bytes is moved into the lambda. The lambda owns a share of the
  // archive, so the bytes stay alive even if the job is evicted from the store mid-download.
  const std::size_t size = bytes->size();
  // Each provider call writes at most 1 MiB, and the server calls again from the advanced offset
  // until size bytes have gone out.
  response.set_content_provider(size, type,
                                [bytes = std::move(bytes)](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
                                  constexpr std::size_t kSlice = 1 << 20;
                                  return sink.write(bytes->data() + offset, std::min(length, kSlice));
                                });
}

// A plain JSON message with any status; used here for 401, 404 and 409.
void sendMessage(httplib::Response& response, int status, const std::string& message) {
  SendJson(response, status, {{"message", message}, {"cfInstance", kInstance}});
}

// Maps a ParseFailure to a PARSE_ERROR rejection: the parser's location goes into field, its
// message into detail, and resource is "definition".
std::expected<Json, Rejection> parse(const std::string& text) {
  auto document = ParseDefinition(text);
  if (!document) {
    return std::unexpected(Rejection{"The OpenAPI definition could not be parsed as JSON or YAML", "PARSE_ERROR",
                                     document.error().location, document.error().message, "definition"});
  }
  return std::move(*document);
}

// An empty URL is refused before the fetcher is called. Otherwise the fetcher's error text becomes
// the detail and the URL the resource; field names the request member the URL came from.
std::expected<std::string, Rejection> fetch(const ServiceState& state, const std::string& url, const char* field) {
  if (url.empty()) {
    return std::unexpected(Rejection{"No definition URL was given", "MISSING_URL", field, "a URL is required", ""});
  }
  auto text = state.fetcher.Fetch(url);
  if (!text) {
    return std::unexpected(
        Rejection{"The OpenAPI definition could not be retrieved from " + url, "FETCH_FAILED", field, text.error(), url});
  }
  return std::move(*text);
}

// The whole content of the multipart part named "file" is the definition text.
std::expected<std::string, Rejection> uploaded(const httplib::Request& request) {
  if (!request.has_file("file")) {
    return std::unexpected(Rejection{"The request has no file part named \"file\"", "MISSING_FILE", "file",
                                     "a multipart/form-data part named file is required", ""});
  }
  return request.get_file_value("file").content;
}

// For two errors this gives "The OpenAPI definition has 2 errors: #/info/title (required) #/paths
// (required)".
std::string errorSummary(const std::vector<ValidationError>& errors) {
  std::string text = "The OpenAPI definition has " + std::to_string(errors.size()) +
                     (errors.size() == 1 ? " error:" : " errors:");
  for (const auto& error : errors) text += " " + error.path + " (" + error.keyword + ")";
  return text;
}

// Current time in UTC as ISO 8601 with a Z suffix. gmtime_r fills a local struct rather than
// shared static storage, and the 20-character result fits the 32-byte buffer.
std::string startTime() {
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  gmtime_r(&now, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// Must be owned by a shared_ptr before Add runs, because Add and guarded call shared_from_this.
// The ServiceState is only referenced, so it has to outlive the server's handlers.
class SdkGenRoutes : public std::enable_shared_from_this<SdkGenRoutes> {
 public:
  explicit SdkGenRoutes(ServiceState& state) : state_(state) {}

  // The handlers share ownership of this object with one another.
  void Add(httplib::Server& server) {
    // shared_from_this needs an existing shared_ptr owner, which AddSdkGenRoutes provides.
    auto self = shared_from_this();
    const std::string api = "/" + self->state_.options.serviceLabel + "/sdkgen/api";
    using httplib::Request;
    using httplib::Response;
    // Registration order matters: "upload" would otherwise be taken for an SDK name.
    server.Post(api + "/generator/upload/([^/]+)", guarded([self](const Request& request, Response& response,
                                                                   const TokenUser& user) {
                  // Here the single capture is the platform, and the SDK name comes from the
                  // "name" query parameter.
                  self->submit(response, user, request.get_param_value("name"), request.matches[1], uploaded(request));
                }));
    server.Post(api + "/generator/([^/]+)/([^/]+)",
                guarded([self](const Request& request, Response& response, const TokenUser& user) {
                  // The path carries the name and then the platform, and the raw body is the
                  // definition text.
                  self->submit(response, user, request.matches[1], request.matches[2], request.body);
                }));
    server.Post(api + "/generator/([^/]+)",
                guarded([self](const Request& request, Response& response, const TokenUser& user) {
                  // Parsing without exceptions yields a discarded value on bad JSON; that value
                  // fails is_object and gets the 400 below.
                  const auto descriptor = nlohmann::json::parse(request.body, nullptr, false);
                  if (!descriptor.is_object() || !descriptor.contains("swaggerUrl") ||
                      !descriptor["swaggerUrl"].is_string()) {
                    sendRejection(response, {"The body must be a job descriptor with \"name\", \"options\" and "
                                             "\"swaggerUrl\"",
                                             "INVALID_REQUEST", "body", "not a job descriptor", ""});
                    return;
                  }
                  // A missing or non-string "name" becomes empty, leaving SdkNameProblem to judge
                  // it; "options" is not read.
                  const std::string name = descriptor.contains("name") && descriptor["name"].is_string()
                                               ? descriptor["name"].get<std::string>()
                                               : std::string();
                  // The URL is fetched before submit checks platform or name, since the fetch
                  // result is one of its arguments.
                  self->submit(response, user, name, request.matches[1],
                         fetch(self->state_, descriptor["swaggerUrl"].get<std::string>(), "swaggerUrl"));
                }));
    server.Get(api + "/generator/([^/]+)/status",
               guarded([self](const Request& request, Response& response, const TokenUser& user) {
                 const std::string id = request.matches[1];
                 // Another user's job gets the same 404 as an unknown id. Each request counts as a
                 // poll, so this call itself may advance the job.
                 auto status = self->state_.jobs.Poll(id, user.guid);
                 if (!status) {
                   sendMessage(response, 404, "Job " + id + " does not exist");
                   return;
                 }
                 Json messages = Json::array();
                 // Each message string is wrapped as an object with a "message" member.
                 for (const auto& message : status->messages) messages.push_back({{"message", message}});
                 SendJson(response, 200, {{"status", status->state}, {"messages", std::move(messages)}});
               }));
    server.Get(api + "/generator/([^/]+)/download",
               guarded([self](const Request& request, Response& response, const TokenUser& user) {
                 const std::string id = request.matches[1];
                 std::shared_ptr<const std::string> archive;
                 // Answers 409 while the job has not been polled to FINISHED, and 404 for an
                 // unknown job, another user's job, or one that did not finish.
                 switch (self->state_.jobs.Archive(id, user.guid, archive)) {
                   case ArchiveState::Ready:
                     response.set_header("Content-Disposition", "attachment; filename=\"sdk.zip\"");
                     sendShared(response, std::move(archive), "application/zip");
                     return;
                   case ArchiveState::NotReady:
                     sendMessage(response, 409, "Job " + id + " has not finished yet");
                     return;
                   case ArchiveState::Missing:
                     break;
                 }
                 sendMessage(response, 404, "Job " + id + " has no SDK to download");
               }));
    server.Get(api + "/generator/([^/]+)/docs",
               guarded([self](const Request& request, Response& response, const TokenUser& user) {
                 // Only finished jobs have a README; it is served as Markdown and needs no prior
                 // poll.
                 auto readme = self->state_.jobs.Readme(request.matches[1], user.guid);
                 if (!readme) {
                   sendMessage(response, 404, "Job " + std::string(request.matches[1]) + " has no SDK");
                   return;
                 }
                 response.set_content(*readme, "text/markdown; charset=utf-8");
               }));
    // The validation routes require a token but ignore the user.
    server.Post(api + "/validate/upload", guarded([self](const Request& request, Response& response, const TokenUser&) {
                  self->validate(response, uploaded(request));
                }));
    server.Post(api + "/validate/raw", guarded([self](const Request& request, Response& response, const TokenUser&) {
                  self->validate(response, request.body);
                }));
    server.Post(api + "/validate", guarded([self](const Request& request, Response& response, const TokenUser&) {
                  // Here the URL comes from the "url" query parameter, and fetch failures name
                  // that field.
                  self->validate(response, fetch(self->state_, request.get_param_value("url"), "url"));
                }));
  }

 private:
  template <typename Handler>
  httplib::Server::Handler guarded(Handler handler) {
    // The wrapper keeps its own share of this object and a copy of the handler; when Authenticate
    // yields no user, the request stops here with 401.
    return [self = shared_from_this(), handler](const httplib::Request& request, httplib::Response& response) {
      auto user = Authenticate(request, self->state_.tokens);
      if (!user) {
        sendMessage(response, 401, "A valid access token is required (Authorization: Bearer <token>)");
        return;
      }
      handler(request, response, *user);
    };
  }

  void submit(httplib::Response& response, const TokenUser& user, const std::string& name, const std::string& platform,
              const std::expected<std::string, Rejection>& text) {
    // Checks run in a fixed order (platform, name, definition text, parse), and only the first
    // failure is reported.
    if (!IsSupportedPlatform(platform)) {
      sendRejection(response, {"Unsupported platform " + platform, "UNSUPPORTED_PLATFORM", "platform",
                               "expected android, ios_swift or server_swift", platform});
      return;
    }
    if (auto problem = SdkNameProblem(name)) {
      sendRejection(response, {"Invalid SDK name", "INVALID_NAME", "name", *problem, name});
      return;
    }
    if (!text) {
      sendRejection(response, text.error());
      return;
    }
    auto document = parse(*text);
    if (!document) {
      sendRejection(response, document.error());
      return;
    }
    // From here a job is always created and 201 returned, even if validation or generation fails;
    // the outcome is stored now and shows only through polling.
    JobSubmission job{user.guid, name, platform, JobOutcome::Finished, {}, {}, {}};
    // ValidateForService is used, so a reference that is neither local nor an http(s) URL fails
    // the job at validation.
    const Findings findings = ValidateForService(*document);
    if (!findings.Valid()) {
      job.outcome = JobOutcome::ValidationFailed;
      job.messages.push_back(errorSummary(findings.errors));
    } else if (auto files = GenerateSdk(*document, name, platform); !files) {
      job.outcome = JobOutcome::Failed;
      job.messages = files.error();
    } else if (auto archive = BuildZip(*files); !archive) {
      job.outcome = JobOutcome::Failed;
      job.messages.push_back(archive.error());
    } else {
      // When the state carries an archiveOverride, that shared archive is stored in place of the
      // one just built. The README is the content of the first generated file.
      job.archive = state_.archiveOverride ? state_.archiveOverride
                                           : std::make_shared<const std::string>(std::move(*archive));
      job.readme = files->front().content;
    }
    const std::string id = state_.jobs.Add(std::move(job));
    // Built from baseUrl and the service label so that it matches the routes registered in Add.
    const std::string jobUrl = state_.baseUrl + "/" + state_.options.serviceLabel + "/sdkgen/api/generator/" + id;
    SendJson(response, 201,
             {{"start", startTime()},
              {"message", "The " + platform + " SDK " + name + " is being generated"},
              {"job", {{"id", id}, {"url", jobUrl + "/download"}, {"docs", jobUrl + "/docs"}}},
              {"errors", Json::array()}});
  }

  // Once the text is parsed the answer is always 200, with PASS or FAIL; missing input and parse
  // failures give 400.
  void validate(httplib::Response& response, const std::expected<std::string, Rejection>& text) {
    if (!text) {
      sendRejection(response, text.error());
      return;
    }
    if (state_.options.parseLimit != 0 && text->size() > state_.options.parseLimit) {
      SendJson(response, 200, {{"status", "PASS"}, {"details", FindingsToJson(Findings{})}});
      return;
    }
    auto document = parse(*text);
    if (!document) {
      sendRejection(response, document.error());
      return;
    }
    const Findings findings = ValidateForService(*document);
    SendJson(response, 200, {{"status", findings.Valid() ? "PASS" : "FAIL"}, {"details", FindingsToJson(findings)}});
  }

  // Referenced, not owned.
  ServiceState& state_;
};

}  // namespace

// make_shared gives the object an owner for shared_from_this. The temporary pointer is dropped at
// once, and the registered handlers keep the object alive.
void AddSdkGenRoutes(httplib::Server& server, ServiceState& state) {
  std::make_shared<SdkGenRoutes>(state)->Add(server);
}

}  // namespace devservice

#include <optional>
#include <thread>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/archive_file.hpp"
#include "plugin/api/error_lists.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "plugin/archive/zip_check.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/files.hpp"
#include "support/shown_text.hpp"

namespace plugin::api {
namespace {

using i18n::T;
using kit::terminal::Colorize;
using kit::terminal::ColorizeBold;
using kit::terminal::FailureColor;
using kit::terminal::kBlue;
using kit::terminal::kRed;
using kit::terminal::kWhite;

// The job's URL comes from the service's answer; the user's token goes with it only to the
// service's own host or its subdomains, as a redirect would treat it.
bool MayCarryToken(const std::string& serviceURL, const std::string& jobURL) {
  const auto service = kit::http::ParseOrigin(serviceURL);
  const auto target = kit::http::ParseOrigin(jobURL);
  return service && target && kit::http::MayReceiveCredentials(*service, *target, true);
}

std::unexpected<support::Error> CannotSave(const std::string& path, const support::Error& error) {
  return support::Fail(T("Unable to save the SDK file '{{.Filename}}':\n{{.Error}}",
                         {{"Filename", ColorizeBold(path, kBlue)}, {"Error", Colorize(error.message, kWhite)}}));
}

// The download's failure, `cause` shown as the platform's client shows its transport errors.
std::unexpected<support::Error> DownloadFailed(const std::string& cause) {
  return support::Fail(T("An unexpected error occurred.\nError: {{.ERROR}}",
                         {{"ERROR", Colorize(detail::ErrorListText({cause}), kRed)}}));
}

}  // namespace

std::string getSdkFilename(const std::string& outputDirectory, const std::string& sdkName) {
  const std::string fileName = sdkName + ".zip";
  return support::CleanPath(outputDirectory.empty() ? fileName : outputDirectory + "/" + fileName);
}

support::Status openDownloadTarget(DownloadTarget& target) {
  if (auto opened = target.Open(); !opened) return CannotSave(target.Target(), opened.error());
  return {};
}

support::Expected<std::string> sdkGen::DownloadSDK(const models::SdkGenResponse& job,
                                                   const std::string& outputDirectory, const std::string& sdkName,
                                                   const std::string& token) {
  DownloadTarget target(getSdkFilename(outputDirectory, sdkName));
  auto stored = DownloadSDK(job, target, token);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->path);
}

support::Expected<StoredArchive> sdkGen::DownloadSDK(const models::SdkGenResponse& job, DownloadTarget& archive,
                                                     const std::string& token) {
  const std::string& path = archive.Target();
  kit::http::Request request;
  request.url = job.Job.URL;
  if (MayCarryToken(apiURL_, job.Job.URL)) request.headers.emplace_back("Authorization", token);

  std::optional<support::Error> saveError;
  kit::http::StreamHandlers handlers;
  handlers.onResponse = [&](long status, const kit::http::Headers&) {
    if (status != 200) return false;  // only an archive's bytes are wanted
    if (archive.IsOpen()) return true;
    if (auto opened = archive.Open(); !opened) {
      saveError = opened.error();
      return false;
    }
    return true;
  };
  handlers.onData = [&](std::string_view chunk) {
    if (auto written = archive.Write(chunk); !written) {
      saveError = written.error();
      return false;
    }
    return true;
  };
  const auto status = kit::http::SendStreaming(request, handlers);
  if (!status) return DownloadFailed(status.error().message);
  if (*status == 404) {
    return support::Fail(
        FailureColor(T("An SDK Generator error occurred. `Job does not exist`\nAdditional Errors:\n{{.ERRORS}}",
                       {{"ERRORS", detail::ErrorListText({})}})));
  }
  if (*status == 200) {
    if (!saveError) {
      // A body that ended early without curl knowing it (closed where no length was announced,
      // a length shorter than the archive, an encoding not asked for, a TLS close without its
      // notice) is no archive: the previous one stays.
      std::optional<support::Error> broken;
      auto committed = archive.Commit([&broken](int fd) {
        auto whole = plugin::archive::CheckZipArchive(fd);
        if (!whole) broken = whole.error();
        return whole;
      });
      if (committed) return StoredArchive{path, archive.TakeFile()};
      if (broken) return DownloadFailed("the downloaded archive is broken: " + broken->message);
      saveError = committed.error();
    }
    return CannotSave(path, *saveError);
  }
  if (*status == 409) std::this_thread::sleep_for(maxSeconds_ * timeUnits_);
  return support::Fail(
      T("The SDK Gen job is not complete and is taking longer than expected.\nTry `{{.URL}}` in a few minutes.",
        {{"URL", Colorize(support::ShownText(job.Job.URL), kBlue)}}));
}

}  // namespace plugin::api

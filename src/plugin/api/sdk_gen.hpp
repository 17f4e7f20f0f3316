// The client of the SDK generation service: submit a job, wait for it, download its archive.
// Every failure is an Error whose text is the finished, translated and coloured message.
#pragma once

#include <chrono>
#include <string>

#include "plugin/api/archive_file.hpp"
#include "plugin/api/definition_upload.hpp"
#include "plugin/models/sdk_gen.hpp"
#include "support/error.hpp"

namespace plugin::api {

// The file an archive is downloaded into: a temporary file beside its path until it is whole.
using DownloadTarget = detail::ArchiveFile;

// Opens `target` (creates its temporary file), with the error DownloadSDK gives when the archive
// cannot be stored there (a missing or unwritable output directory): a caller that opens it before
// any job is asked for finds that out first, at the one path the archive goes to.
support::Status openDownloadTarget(DownloadTarget& target);

class SDKGen {
 public:
  virtual ~SDKGen() = default;

  // Downloads the job's archive to getSdkFilename(outputDirectory, sdkName) and
  // returns that path. The archive is streamed into a temporary file beside it and renamed
  // into place once complete and found to be a whole ZIP archive (archive::CheckZipArchive); a failed
  // transfer or a broken archive leaves any earlier file of that name as it was, and fails as a
  // transfer does ("An unexpected error occurred.\nError: [<cause>]").
  virtual support::Expected<std::string> DownloadSDK(const models::SdkGenResponse& job,
                                                     const std::string& outputDirectory, const std::string& sdkName,
                                                     const std::string& token) = 0;
  // Submits the definition text as it is, labelled with `contentType`; the text is taken, not
  // copied.
  virtual support::Expected<models::SdkGenResponse> GenerateSDKFromLocalData(const std::string& sdkName,
                                                                            std::string definition,
                                                                            const std::string& platform,
                                                                            const std::string& contentType,
                                                                            const std::string& token) = 0;
  // Uploads the file at `path`, named exactly `path` in the form.
  virtual support::Expected<models::SdkGenResponse> GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                              const std::string& path,
                                                                              const std::string& platform,
                                                                              const std::string& token) = 0;
  // Lets the service fetch the definition from `url`.
  virtual support::Expected<models::SdkGenResponse> GenerateSDKFromOpenAPIURL(const std::string& sdkName,
                                                                             const std::string& url,
                                                                             const std::string& platform,
                                                                             const std::string& token) = 0;
  // The poll interval is count × unit.
  virtual void SetTimeout(int count) = 0;
  virtual void SetTimeoutUnits(std::chrono::nanoseconds unit) = 0;
  // Polls the job until it has finished, failed, or 20 polls found it still working (then it
  // returns success and the download tells whether the archive is ready).
  virtual support::Status WaitForSDKJobToFinish(const std::string& jobID, const std::string& token) = 0;
};

class sdkGen final : public SDKGen {
 public:
  // `apiURL`: the service's base URL without a trailing slash.
  explicit sdkGen(std::string apiURL, int maxSeconds = 2,
                  std::chrono::nanoseconds timeUnits = std::chrono::seconds(1));

  support::Expected<std::string> DownloadSDK(const models::SdkGenResponse& job, const std::string& outputDirectory,
                                             const std::string& sdkName, const std::string& token) override;
  // DownloadSDK into `target` (see openDownloadTarget), handing back the stored archive still
  // open. A target not opened yet is opened when the archive's bytes begin to arrive.
  support::Expected<StoredArchive> DownloadSDK(const models::SdkGenResponse& job, DownloadTarget& target,
                                               const std::string& token);
  support::Expected<models::SdkGenResponse> GenerateSDKFromLocalData(const std::string& sdkName,
                                                                    std::string definition,
                                                                    const std::string& platform,
                                                                    const std::string& contentType,
                                                                    const std::string& token) override;
  support::Expected<models::SdkGenResponse> GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                      const std::string& path,
                                                                      const std::string& platform,
                                                                      const std::string& token) override;
  support::Expected<models::SdkGenResponse> GenerateSDKFromOpenAPIURL(const std::string& sdkName,
                                                                     const std::string& url,
                                                                     const std::string& platform,
                                                                     const std::string& token) override;
  // GenerateSDKFromOpenAPIFile of a file already opened (or bundled), named `upload.path`.
  support::Expected<models::SdkGenResponse> GenerateSDKFromOpenAPIFile(const std::string& sdkName,
                                                                      const DefinitionUpload& upload,
                                                                      const std::string& platform,
                                                                      const std::string& token);
  void SetTimeout(int count) override { maxSeconds_ = count; }
  void SetTimeoutUnits(std::chrono::nanoseconds unit) override { timeUnits_ = unit; }
  support::Status WaitForSDKJobToFinish(const std::string& jobID, const std::string& token) override;

 private:
  std::chrono::nanoseconds PollInterval() const { return maxSeconds_ * timeUnits_; }

  std::string apiURL_;
  int maxSeconds_;
  std::chrono::nanoseconds timeUnits_;
};

// Where DownloadSDK stores the archive: the output directory and "<sdkName>.zip" joined with "/"
// and cleaned lexically ("" gives the bare file name; a backslash is an ordinary character).
std::string getSdkFilename(const std::string& outputDirectory, const std::string& sdkName);

// Polls of WaitForSDKJobToFinish: at most this many counted ones (the job still working), and
// at most this many uncounted ones (no answer, an unexpected status code or job state), each
// followed by one poll interval.
inline constexpr int kMaxCountedPolls = 20;
inline constexpr int kMaxUncountedPolls = 20;

}  // namespace plugin::api

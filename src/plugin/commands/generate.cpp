#include "plugin/commands/generate.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "plugin/archive/unzip.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/commands/app_definition.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/definition/local_definition.hpp"
#include "plugin/commands/local_spec.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using kit::terminal::Colorize;
using kit::terminal::ColorizeBold;
using plugin::i18n::T;

namespace {

// An error (translated) when the definition file lies inside the SDK's folder that --unzip
// replaces, which would delete it: real paths are compared, so a relative path, ".." or a
// symbolic link change nothing. A symbolic link standing as the SDK's folder is replaced as a
// link, and what it points to stays.
support::Status checkDefinitionOutsideSdkFolder(const std::string& definition, const std::string& target,
                                                const std::string& sdkName) {
  const std::string folder = target.ends_with('/') ? target + sdkName : target + "/" + sdkName;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  char folderPath[PATH_MAX];
  char definitionPath[PATH_MAX];
  // A definition that cannot be resolved is reported by the upload with its own message.
  if (::realpath(folder.c_str(), folderPath) == nullptr || ::realpath(definition.c_str(), definitionPath) == nullptr) {
    return {};
  }
  const std::string_view inside(folderPath);
  const std::string_view file(definitionPath);
  if (file != inside && !(file.starts_with(inside) && file.size() > inside.size() && file[inside.size()] == '/')) {
    return {};
  }
  return support::Fail(plugin::i18n::TOrEnglish(
      "The OpenAPI definition '{{.Path}}' lies inside '{{.Folder}}', which --unzip replaces.\nUse --output to "
      "unzip into another directory, or give another SDK name.",
      {{"Path", ColorizeBold(definition, 34)}, {"Folder", ColorizeBold(folder, 34)}}));
}

}  // namespace

cli::Outcome generate::Run(const cli::Invocation& invocationContext) {
  const auto begun = beginCommand(invocationContext, *ui, "generate");
  if (!begun) return begun.error();
  const std::vector<std::string>& args = *begun;

  if (auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    return cli::Outcome::Failure(std::move(loggedIn.error()));
  }

  if (args.empty()) return failWithUsage(invocationContext, *ui);

  std::string sdkName;
  if (args.size() >= 2) {
    sdkName = args[1];
  } else if (auto derived = convertLocationToName(args[0]); derived) {
    sdkName = std::move(*derived);
  } else {
    return cli::Outcome::Failure(std::move(derived.error()));
  }

  // Several platform flags are no error: the first in the table's order wins.
  std::string platform;
  for (const auto& candidate : kPlatforms) {
    if (invocationContext.Bool(candidate.flag)) {
      platform = platforms.at(std::string(candidate.flag));
      break;
    }
  }
  if (platform.empty()) return failWithUsage(invocationContext, *ui, {T("No platform flag provided")});

  const std::string outputDirectory = invocationContext.String("output");
  const bool unzipWanted = invocationContext.Bool("unzip");
  const auto [location, kind] = locationForGenerate(args[0]);
  const std::string target = outputDirectory.empty() ? "." : outputDirectory;
  // Unzipping replaces the folder named after the SDK: the name must not reach beyond it, and
  // the user's definition must not be inside it.
  std::optional<archive::SdkName> unzipName;
  if (unzipWanted) {
    auto named = archive::SdkName::Check(sdkName);
    if (!named) return cli::Outcome::Failure(std::move(named.error()));
    unzipName = std::move(*named);
    if (kind == LocationKind::LocalFile) {
      if (auto outside = checkDefinitionOutsideSdkFolder(location, target, sdkName); !outside) {
        return cli::Outcome::Failure(std::move(outside.error()));
      }
    }
  }

  // libcurl's global set-up must run before the spinner's thread exists.
  if (auto initialized = kit::http::Initialize(); !initialized) {
    return cli::Outcome::Failure(std::move(initialized.error()));
  }

  SpinnerSession spinner(uiSpinner(), T("Generating the '{{.Name}}' SDK for the {{.Platform}} platform.",
                                         {{"Name", ColorizeBold(sdkName, 34)}, {"Platform", platform}}));

  const std::string serviceEndpoint = getSDKGenServiceAPIEndpoint(context->APIEndpoint());
  api::sdkGen client(serviceEndpoint, 2, std::chrono::seconds(1));
  const std::string authorization = formatBearerTokenForSDKGen(context->AccessToken());
  // A definition on this machine or an app's definition URL that cannot be had ends the command
  // with the spinner's message as it stands: no job was asked for. An archive that could not be
  // stored fails next, before the job is asked for, not after the whole remote job.
  std::optional<LocalSpec> localSpec;
  std::string url = location;
  if (kind == LocationKind::LocalURL) {
    auto fetched = getSpecFromLocalhost(location);
    if (!fetched) return cli::Outcome::Failure(std::move(fetched.error()));
    localSpec = std::move(*fetched);
  } else if (kind == LocationKind::AppName) {
    const std::string spaceGUID = context->CurrentSpace().fields.GUID;
    api::cloudFoundryAPI apps(getCloudFoundryAPIEndpoint(context->APIEndpoint()),
                              std::make_shared<api::openAPIValidator>(serviceEndpoint));
    auto found = appDefinitionURL(apps, location, spaceGUID, authorization);
    if (!found) return cli::Outcome::Failure(std::move(found.error()));
    url = std::move(*found);
  }
  // From here on the run has files of its own (the archive's temporary file first): an interrupt
  // removes them before it ends the process.
  const support::InterruptCleanup interrupts;
  api::DownloadTarget archiveFile(api::getSdkFilename(outputDirectory, sdkName));
  if (auto storable = api::OpenDownloadTarget(archiveFile); !storable) {
    return spinner.Fail(std::move(storable.error()));
  }

  support::Expected<models::SdkGenResponse> job;
  switch (kind) {
    case LocationKind::LocalURL: {
      // A definition split across the server's documents goes as one: the service reads only it.
      auto bundled = definition::BundleFetchedDefinition(std::move(localSpec->definition), location);
      if (!bundled) return spinner.Fail(std::move(bundled.error()));
      job = client.GenerateSDKFromLocalData(sdkName, std::move(*bundled), platform, localSpec->contentType,
                                            authorization);
      break;
    }
    case LocationKind::URL:
    case LocationKind::AppName:
      job = client.GenerateSDKFromOpenAPIURL(sdkName, url, platform, authorization);
      break;
    case LocationKind::LocalFile: {
      // A definition split across files goes as one document: the service reads only what is sent.
      auto prepared = definition::PrepareLocalDefinition(location);
      if (!prepared) return spinner.Fail(std::move(prepared.error()));
      if (unzipWanted) {
        for (const auto& document : prepared->documents) {
          if (auto outside = checkDefinitionOutsideSdkFolder(document, target, sdkName); !outside) {
            return spinner.Fail(std::move(outside.error()));
          }
        }
      }
      job = client.GenerateSDKFromUpload(sdkName, prepared->upload, platform, authorization);
      break;
    }
  }
  if (!job) return spinner.Fail(std::move(job.error()));
  if (auto finished = client.WaitForSDKJobToFinish(job->Job.ID, authorization); !finished) {
    return spinner.Fail(std::move(finished.error()));
  }

  auto downloaded = client.DownloadSDKArchive(*job, archiveFile, authorization);
  if (!downloaded) return spinner.Fail(std::move(downloaded.error()));

  if (!unzipWanted) {
    spinner.Finish();
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully generated and placed into {{.Filename}}",
                     {{"Name", ColorizeBold(sdkName, 34)}, {"Filename", ColorizeBold(downloaded->path, 34)}}));
    ui->Ok();
    return cli::Outcome::Done();
  }

  spinner.Show(T("Unzipping the SDK into {{.FILE}}", {{"FILE", ColorizeBold(target, 34)}}));
  // What this run downloaded, whatever another run has put at the archive's path since.
  std::optional<support::Error> leftover;  // what stays of the previous SDK
  const auto unzipped = archive::unzip(downloaded->file.Get(), target, *unzipName, &leftover);
  spinner.Finish();
  if (!unzipped) {
    // The archive stays where the download put it.
    return cli::Outcome::Failure(support::Error(
        T("The SDK was successfully generated, but there was an error unzipping the archived file")));
  }
  if (target == ".") {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into the current directory.",
                     {{"Name", ColorizeBold(sdkName, 34)}}));
  } else {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into `{{.TARGET}}`",
                     {{"Name", ColorizeBold(sdkName, 34)}, {"TARGET", ColorizeBold(target, 34)}}));
  }
  if (leftover) {
    // The new SDK is in place; the user must know where the rest of the old one (a folder mounted
    // inside it, say) still is.
    ui->SayF("%s", plugin::i18n::TOrEnglish("The previous SDK could not be removed entirely:\n{{.ERROR}}",
                                            {{"ERROR", Colorize(support::ShownText(leftover->message), 37)}}));
  }
  // Only while the path still holds this run's archive; a failure to delete it is no failure of
  // the command.
  (void)downloaded->RemoveIfUnchanged();
  ui->Ok();
  return cli::Outcome::Done();
}

}  // namespace plugin::commands

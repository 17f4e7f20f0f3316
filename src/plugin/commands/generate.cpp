#include "plugin/commands/generate.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "plugin/archive/unzip.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/definition_to_send.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/commands/spinner_session.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {

using kit::terminal::Colorize;
using kit::terminal::ColorizeBold;
using kit::terminal::kBlue;
using kit::terminal::kWhite;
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
      {{"Path", ColorizeBold(definition, kBlue)}, {"Folder", ColorizeBold(folder, kBlue)}}));
}

}  // namespace

support::Status unzipDownloadedSdk(int archiveFd, const std::string& target, const archive::SdkName& sdkName,
                                   std::optional<support::Error>* leftover) {
  auto unzipped = archive::unzip(archiveFd, target, sdkName, leftover);
  if (unzipped) return {};
  support::Error failure(T("The SDK was successfully generated, but there was an error unzipping the archived file"));
  failure.detail = std::move(unzipped.error().message);
  return std::unexpected(std::move(failure));
}

cli::Outcome generate::Run(const cli::Invocation& invocationContext) {
  std::string sdkName;
  std::string platform;
  std::optional<archive::SdkName> unzipName;
  const std::string outputDirectory = invocationContext.String("output");
  const bool unzipWanted = invocationContext.Bool("unzip");
  const std::string target = outputDirectory.empty() ? "." : outputDirectory;
  GenerateLocation location;
  const auto readArguments = [&](const std::vector<std::string>& args) -> std::optional<cli::Outcome> {
    if (args.size() >= 2) {
      sdkName = args[1];
    } else if (auto derived = convertLocationToName(args[0]); derived) {
      sdkName = std::move(*derived);
    } else {
      return cli::Outcome::Failure(std::move(derived.error()));
    }
    // Several platform flags are no error: the first in the table's order wins.
    for (const auto& candidate : kPlatforms) {
      if (invocationContext.Bool(candidate.flag)) {
        platform = platforms.at(std::string(candidate.flag));
        break;
      }
    }
    if (platform.empty()) return failWithUsage(invocationContext, *ui, {T("No platform flag provided")});
    location = locationForGenerate(args[0]);
    // Unzipping replaces the folder named after the SDK: the name must not reach beyond it, and
    // the user's definition must not be inside it.
    if (unzipWanted) {
      auto named = archive::SdkName::Check(sdkName);
      if (!named) return cli::Outcome::Failure(std::move(named.error()));
      unzipName = std::move(*named);
      if (location.kind == LocationKind::LocalFile) {
        if (auto outside = checkDefinitionOutsideSdkFolder(location.location, target, sdkName); !outside) {
          return cli::Outcome::Failure(std::move(outside.error()));
        }
      }
    }
    return std::nullopt;
  };
  const auto started =
      startCommand(invocationContext, *ui, *context, "generate", ArgumentCount{.least = 1}, readArguments);
  if (!started) return started.error();
  const ServiceAccess& access = started->access;

  SpinnerSession spinner(uiSpinner(), T("Generating the '{{.Name}}' SDK for the {{.Platform}} platform.",
                                        {{"Name", ColorizeBold(sdkName, kBlue)}, {"Platform", platform}}));
  api::sdkGen client(access.sdkGenEndpoint, 2, std::chrono::seconds(1));
  auto definition = prepareDefinition(location.location, location.kind, access, *context,
                                      std::make_shared<api::openAPIValidator>(access.sdkGenEndpoint), spinner);
  if (!definition) return definition.error();

  // From here on the run has files of its own (the archive's temporary file first): an interrupt
  // removes them before it ends the process. An archive that could not be stored fails here,
  // before the job is asked for, not after the whole remote job.
  const support::InterruptCleanup interrupts;
  api::DownloadTarget archiveFile(api::getSdkFilename(outputDirectory, sdkName));
  if (auto storable = api::openDownloadTarget(archiveFile); !storable) {
    return spinner.Fail(std::move(storable.error()), SpinnerSession::AtFailure::Stopped);
  }
  if (unzipWanted) {
    for (const auto& document : definition->documents) {
      if (auto outside = checkDefinitionOutsideSdkFolder(document, target, sdkName); !outside) {
        return spinner.Fail(std::move(outside.error()), SpinnerSession::AtFailure::Stopped);
      }
    }
  }

  const std::string& authorization = access.authorization;
  // The one request that asks for the job, by the form the definition takes.
  const auto requestJob = Overloaded{
      [&](const DefinitionURL& d) {
        return client.GenerateSDKFromOpenAPIURL(sdkName, d.url, platform, authorization);
      },
      [&](const api::DefinitionUpload& d) {
        return client.GenerateSDKFromOpenAPIFile(sdkName, d, platform, authorization);
      },
      [&](LocalDefinitionText& d) {
        return client.GenerateSDKFromLocalData(sdkName, std::move(d.text), platform, d.contentType, authorization);
      },
  };
  auto job = std::visit(requestJob, definition->form);
  if (!job) return spinner.Fail(std::move(job.error()), SpinnerSession::AtFailure::Stopped);
  if (auto finished = client.WaitForSDKJobToFinish(job->Job.ID, authorization); !finished) {
    return spinner.Fail(std::move(finished.error()), SpinnerSession::AtFailure::Stopped);
  }

  auto downloaded = client.DownloadSDK(*job, archiveFile, authorization);
  if (!downloaded) return spinner.Fail(std::move(downloaded.error()), SpinnerSession::AtFailure::Stopped);

  if (!unzipWanted) {
    spinner.Finish();
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully generated and placed into {{.Filename}}",
                     {{"Name", ColorizeBold(sdkName, kBlue)}, {"Filename", ColorizeBold(downloaded->path, kBlue)}}));
    ui->Ok();
    return cli::Outcome::Done();
  }

  spinner.Show(T("Unzipping the SDK into {{.FILE}}", {{"FILE", ColorizeBold(target, kBlue)}}));
  // What this run downloaded, whatever another run has put at the archive's path since.
  std::optional<support::Error> leftover;  // what stays of the previous SDK
  auto unzipped = unzipDownloadedSdk(downloaded->file.Get(), target, *unzipName, &leftover);
  spinner.Finish();
  // The archive stays where the download put it.
  if (!unzipped) return cli::Outcome::Failure(std::move(unzipped.error()));
  if (target == ".") {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into the current directory.",
                     {{"Name", ColorizeBold(sdkName, kBlue)}}));
  } else {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into `{{.TARGET}}`",
                     {{"Name", ColorizeBold(sdkName, kBlue)}, {"TARGET", ColorizeBold(target, kBlue)}}));
  }
  if (leftover) {
    // The new SDK is in place; the user must know where the rest of the old one (a folder mounted
    // inside it, say) still is.
    ui->SayF("%s", plugin::i18n::TOrEnglish("The previous SDK could not be removed entirely:\n{{.ERROR}}",
                                            {{"ERROR", Colorize(support::ShownText(leftover->message), kWhite)}}));
  }
  // Only while the path still holds this run's archive; a failure to delete it is no failure of
  // the command.
  (void)downloaded->RemoveIfUnchanged();
  ui->Ok();
  return cli::Outcome::Done();
}

}  // namespace plugin::commands

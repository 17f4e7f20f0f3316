#include "plugin/commands/generate.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/api/cloud_foundry_api.hpp"
#include "plugin/api/openapi_validator.hpp"
#include "plugin/api/sdk_gen.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/endpoints.hpp"
#include "plugin/commands/local_spec.hpp"
#include "plugin/commands/location.hpp"
#include "plugin/commands/unzip.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

using kit::terminal::ColorizeBold;
using plugin::i18n::T;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

void generate::Run(const Invocation& invocationContext) {
  const std::vector<std::string> args = beginCommand(invocationContext, *ui, "generate");

  if (const auto loggedIn = failIfUserisNotLoggedIn(*context); !loggedIn) {
    failAndExit(*ui, loggedIn.error().message);
  }

  if (args.empty()) failWithUsage(invocationContext, *ui);

  std::string sdkName;
  if (args.size() >= 2) {
    sdkName = args[1];
  } else {
    auto derived = convertLocationToName(args[0]);
    if (!derived) failAndExit(*ui, derived.error().message);
    sdkName = std::move(*derived);
  }

  // Several platform flags are no error: ios wins over android, android over swift.
  std::string platform;
  constexpr std::array<std::string_view, 3> kPrecedence{"ios", "android", "swift"};
  for (const auto flag : kPrecedence) {
    if (invocationContext.Bool(flag)) {
      platform = platforms.at(std::string(flag));
      break;
    }
  }
  if (platform.empty()) failWithUsage(invocationContext, *ui, {T("No platform flag provided")});

  const std::string outputDirectory = invocationContext.String("output");
  const bool unzipWanted = invocationContext.Bool("unzip");
  // Unzipping removes the folder named after the SDK: the name must not reach beyond it.
  if (unzipWanted) {
    if (const auto usable = checkSDKNameForUnzip(sdkName); !usable) failAndExit(*ui, usable.error().message);
  }

  // libcurl's global set-up must run before the spinner's thread exists.
  if (const auto http = kit::http::Initialize(); !http) failAndExit(*ui, http.error().message);

  Spinner& spinner = uiSpinner();
  (void)spinner.Color("green");
  spinner.SetPrefix(" ");
  spinner.SetSuffix(" " + T("Generating the '{{.Name}}' SDK for the {{.Platform}} platform.",
                            {{"Name", ColorizeBold(sdkName, 34)}, {"Platform", platform}}));
  spinner.Start();

  const std::string serviceEndpoint = getSDKGenServiceAPIEndpoint(context->APIEndpoint());
  api::sdkGen client(serviceEndpoint, 2, std::chrono::seconds(1));
  const std::string authorization = formatBearerTokenForSDKGen(context->AccessToken());
  const std::string location = cleanLocation(args[0]);

  support::Expected<models::SdkGenResponse> job;
  if (isURL(location) || contains(location, "http://") || isLocalHost(location) || contains(location, "https://")) {
    if (isLocalHost(location)) {
      auto spec = getSpecFromLocalhost(location);
      if (!spec) failAndExit(*ui, spec.error().message);
      job = client.GenerateSDKFromLocalData(sdkName, spec->definition, platform, spec->contentType, authorization);
    } else {
      job = client.GenerateSDKFromOpenAPIURL(sdkName, location, platform, authorization);
    }
  } else if (isFilePath(location) || contains(location, "./")) {
    job = client.GenerateSDKFromOpenAPIFile(sdkName, location, platform, authorization);
  } else {
    const std::string spaceGUID = context->CurrentSpace().fields.GUID;
    api::cloudFoundryAPI apps(getCloudFoundryAPIEndpoint(context->APIEndpoint()),
                              std::make_shared<api::openAPIValidator>(serviceEndpoint));
    auto url = apps.GetAppsOpenAPIURL(location, spaceGUID, authorization);
    if (!url) failAndExit(*ui, url.error().message);
    job = client.GenerateSDKFromOpenAPIURL(sdkName, *url, platform, authorization);
  }
  if (!job) {
    spinner.SetSuffix(" ");
    failAndExit(*ui, job.error().message);
  }

  if (const auto finished = client.WaitForSDKJobToFinish(job->Job.ID, authorization); !finished) {
    spinner.SetSuffix(" ");
    failAndExit(*ui, finished.error().message);
  }

  auto archivePath = client.DownloadSDK(*job, outputDirectory, sdkName, platform, authorization);
  if (!archivePath) {
    spinner.SetSuffix(" ");
    failAndExit(*ui, archivePath.error().message);
  }

  if (!unzipWanted) {
    spinner.SetSuffix(" ");
    spinnerSlowStop();
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully generated and placed into {{.Filename}}",
                     {{"Name", ColorizeBold(sdkName, 34)}, {"Filename", ColorizeBold(*archivePath, 34)}}));
    ui->Ok();
    return;
  }

  const std::string target = outputDirectory.empty() ? "." : outputDirectory;
  spinner.SetSuffix(" " + T("Unzipping the SDK into {{.FILE}}", {{"FILE", ColorizeBold(target, 34)}}));
  const auto unzipped = unzip(*archivePath, target, sdkName);
  spinner.SetSuffix(" ");
  spinnerSlowStop();
  if (!unzipped) {
    // The archive stays where the download put it.
    failAndExit(*ui, T("The SDK was successfully generated, but there was an error unzipping the archived file"));
  }
  if (target == ".") {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into the current directory.",
                     {{"Name", ColorizeBold(sdkName, 34)}}));
  } else {
    ui->SayF("%s", T("The '{{.Name}}' SDK has been successfully unzipped into `{{.TARGET}}`",
                     {{"Name", ColorizeBold(sdkName, 34)}, {"TARGET", ColorizeBold(target, 34)}}));
  }
  (void)::unlink(archivePath->c_str());  // a failure to delete the archive is no failure of the command
  ui->Ok();
}

}  // namespace plugin::commands

#include "plugin/sdk_gen_plugin.hpp"

#include <exception>
#include <functional>
#include <map>
#include <new>

#include "build_config.hpp"
#include "kit/terminal/ui.hpp"
#include "kit/trace/trace.hpp"
#include "plugin/cli/command_helpers.hpp"
#include "plugin/cli/command_table.hpp"
#include "plugin/commands/generate.hpp"
#include "plugin/commands/list.hpp"
#include "plugin/commands/validate.hpp"
#include "support/format.hpp"
#include "support/io.hpp"
#include "support/text.hpp"

namespace plugin {

namespace {

constexpr std::string_view kPluginName = "Orvane-sdk-gen";

// How a run ends when it does not return normally.
struct EarlyEnd {
  enum class Kind {
    Status,      // the application asked for `status`
    Abort,       // the command abort with `text`
    Failure,     // a failed command: FAILED and `text`
    Unexpected,  // an exception that no command reported; `text` describes it
  };
  Kind kind;
  std::string text;
  int status = 0;
};

// The one place that ends the process before Run returns: it reports what the command left to
// report and chooses the exit status. Ending here skips the trace log's closing.
[[noreturn]] void endRun(const EarlyEnd& end) {
  int status = 1;
  switch (end.kind) {
    case EarlyEnd::Kind::Status:
      status = end.status;
      break;
    case EarlyEnd::Kind::Abort:
      // The text must not share a line with a spinner frame.
      cli::uiSpinner().Stop();
      if (const auto code = AbortExitStatus(end.text)) {
        status = static_cast<int>(*code & 0xFF);
      } else {
        support::Stdout().Write(end.text);
      }
      break;
    case EarlyEnd::Kind::Failure:
      cli::reportFailure(*kit::terminal::NewStdUI(), end.text);
      break;
    case EarlyEnd::Kind::Unexpected:
      cli::reportFailure(*kit::terminal::NewStdUI(), cli::unexpectedFailureMessage(end.text));
      break;
  }
  // The spinner's thread must not draw, nor be left joinable, as the process ends.
  cli::uiSpinner().Stop();
  support::ExitProcess(status);
}

}  // namespace

std::optional<std::int64_t> AbortExitStatus(std::string_view text) { return support::ParseSigned(text); }

kit::plugin::PluginMetadata SdkGenPlugin::GetMetadata() {
  kit::plugin::PluginMetadata metadata;
  metadata.Name = std::string(kPluginName);
  metadata.Version = {build_config::kVersionMajor, build_config::kVersionMinor, build_config::kVersionBuild};
  metadata.MinCliVersion = {0, 4, 2};
  metadata.Namespaces = std::vector<kit::plugin::Namespace>{cli::NAMESPACE};
  metadata.Commands = cli::GetPluginCommandDefinition();
  return metadata;
}

void SdkGenPlugin::Run(kit::plugin::PluginContext& context, const std::vector<std::string>& args) {
  std::optional<EarlyEnd> end;
  try {
    const cli::CommandLineApp app =
        GetPluginAppDefinition(kPluginName, context, build_config::kVersionMajor, build_config::kVersionMinor,
                               build_config::kVersionBuild);
    std::vector<std::string> commandLine;
    commandLine.reserve(args.size() + 1);
    commandLine.emplace_back(kPluginName);
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    if (const int status = app.Run(commandLine); status != 0) end = EarlyEnd{EarlyEnd::Kind::Status, "", status};
  } catch (const cli::CommandFailure& failure) {
    end = EarlyEnd{EarlyEnd::Kind::Failure, failure.error().message};
  } catch (const kit::plugin::CommandAbort& abort) {
    end = EarlyEnd{EarlyEnd::Kind::Abort, abort.text()};
  } catch (const std::bad_alloc&) {
    end = EarlyEnd{EarlyEnd::Kind::Unexpected, "out of memory"};
  } catch (const std::exception& failure) {
    end = EarlyEnd{EarlyEnd::Kind::Unexpected, failure.what()};
  } catch (...) {
    end = EarlyEnd{EarlyEnd::Kind::Unexpected, "unknown failure"};
  }
  // Ended outside the handlers, once the failed command's memory has been given back.
  if (end) endRun(*end);

  if (kit::trace::LoggerIsClosable()) (void)kit::trace::CloseLogger();
}

cli::CommandLineApp GetPluginAppDefinition(std::string_view name, kit::plugin::PluginContext& context,
                                                int major, int minor, int build) {
  cli::SetCommandHelpTemplate(cli::COMMAND_HELP_TEMPLATE);

  cli::CommandLineApp app;
  app.Name = support::Sprintf("nimbra %v", name);
  app.Version = support::Sprintf("%v.%v.%v", major, minor, build);

  using Action = std::function<void(cli::Invocation&)>;
  kit::plugin::PluginContext* session = &context;
  const std::map<std::string, Action, std::less<>> actions{
      {"generate",
       [session](cli::Invocation& invocation) {
         commands::generate command{kit::terminal::NewStdUI(), session,
                                    {{"ios", "ios_swift"}, {"swift", "server_swift"}, {"android", "android"}}};
         command.Run(invocation);
       }},
      {"validate",
       [session](cli::Invocation& invocation) {
         commands::Validate command{kit::terminal::NewStdUI(), session};
         command.Run(invocation);
       }},
      {"list",
       [session](cli::Invocation& invocation) {
         commands::list command{kit::terminal::NewStdUI(), session};
         command.Run(invocation);
       }},
  };

  for (const auto& entry : cli::CLI_COMMANDS) {
    cli::CommandDefinition command;
    command.Name = entry.Name;
    command.Description = entry.Description;
    command.Usage = entry.Usage;
    command.UsageText = entry.UsageText;
    command.Flags = entry.Flags;
    if (const auto action = actions.find(entry.Name); action != actions.end()) command.Action = action->second;
    app.Commands.push_back(std::move(command));
  }
  return app;
}

}  // namespace plugin

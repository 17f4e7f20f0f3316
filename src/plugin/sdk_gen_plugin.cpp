#include "plugin/sdk_gen_plugin.hpp"

#include <exception>
#include <functional>
#include <map>
#include <new>

#include "build_config.hpp"
#include "kit/terminal/ui.hpp"
#include "kit/trace/trace.hpp"
#include "plugin/commands/command_helpers.hpp"
#include "plugin/commands/command_table.hpp"
#include "plugin/commands/generate.hpp"
#include "plugin/commands/list.hpp"
#include "plugin/commands/validate.hpp"
#include "support/format.hpp"
#include "support/io.hpp"
#include "support/text.hpp"

namespace plugin {

namespace {

constexpr std::string_view kPluginName = "Orvane-sdk-gen";

// How a run ends: the outcome of the command (or of the application around it), the command
// abort raised by code that could not return (the host's files, the plugin's settings), or an
// exception that nothing reported.
struct RunEnd {
  enum class Kind { Outcome, Abort, Unexpected };
  Kind kind = Kind::Outcome;
  cli::Outcome outcome;  // Outcome
  std::string text;      // Abort: its text; Unexpected: what failed
};

// Reports what is left to report and chooses the exit status.
int report(const RunEnd& end) {
  switch (end.kind) {
    case RunEnd::Kind::Outcome:
      switch (end.outcome.kind) {
        case cli::Outcome::Kind::Done:
        case cli::Outcome::Kind::HelpShown:
          return 0;
        case cli::Outcome::Kind::Failed:
          commands::reportFailure(*kit::terminal::NewStdUI(), end.outcome.error.message);
          return 1;
        case cli::Outcome::Kind::UsageError:
          return 1;
        case cli::Outcome::Kind::UnknownHelpTopic:
          return 3;
      }
      return 1;
    case RunEnd::Kind::Abort:
      // The text must not share a line with a spinner frame.
      commands::uiSpinner().Stop();
      if (const auto code = AbortExitStatus(end.text)) return static_cast<int>(*code & 0xFF);
      support::Stdout().Write(end.text);
      return 1;
    case RunEnd::Kind::Unexpected:
      commands::reportFailure(*kit::terminal::NewStdUI(), commands::unexpectedFailureMessage(end.text));
      return 1;
  }
  return 1;
}

// The one way a command run ends: the report, the spinner stopped, the trace log closed, and the
// process ended with the status (support::ExitProcess: output that could not be written makes
// it 1).
[[noreturn]] void endRun(const RunEnd& end) {
  const int status = report(end);
  // The spinner's thread must not draw, nor be left joinable, as the process ends.
  commands::uiSpinner().Stop();
  if (kit::trace::LoggerIsClosable()) (void)kit::trace::CloseLogger();
  support::ExitProcess(status);
}

}  // namespace

std::optional<std::int64_t> AbortExitStatus(std::string_view text) { return support::ParseSigned(text); }

kit::plugin::PluginMetadata SdkGenPlugin::GetMetadata() {
  kit::plugin::PluginMetadata metadata;
  metadata.Name = std::string(kPluginName);
  metadata.Version = {build_config::kVersionMajor, build_config::kVersionMinor, build_config::kVersionBuild};
  metadata.MinCliVersion = {0, 4, 2};
  metadata.Namespaces = std::vector<kit::plugin::Namespace>{commands::NAMESPACE};
  metadata.Commands = commands::GetPluginCommandDefinition();
  return metadata;
}

void SdkGenPlugin::Run(kit::plugin::PluginContext& context, const std::vector<std::string>& args) {
  RunEnd end;
  try {
    const cli::CommandLineApp app =
        GetPluginAppDefinition(kPluginName, context, build_config::kVersionMajor, build_config::kVersionMinor,
                               build_config::kVersionBuild);
    std::vector<std::string> commandLine;
    commandLine.reserve(args.size() + 1);
    commandLine.emplace_back(kPluginName);
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    end.outcome = app.Run(commandLine);
  } catch (const kit::plugin::CommandAbort& abort) {
    end = RunEnd{RunEnd::Kind::Abort, {}, abort.text()};
  } catch (const std::bad_alloc&) {
    end = RunEnd{RunEnd::Kind::Unexpected, {}, "out of memory"};
  } catch (const std::exception& failure) {
    end = RunEnd{RunEnd::Kind::Unexpected, {}, failure.what()};
  } catch (...) {
    end = RunEnd{RunEnd::Kind::Unexpected, {}, "unknown failure"};
  }
  // Ended outside the handlers, once the command's memory has been given back.
  endRun(end);
}

cli::CommandLineApp GetPluginAppDefinition(std::string_view name, kit::plugin::PluginContext& context,
                                                int major, int minor, int build) {
  cli::SetCommandHelpTemplate(commands::COMMAND_HELP_TEMPLATE);

  cli::CommandLineApp app;
  app.Name = support::Sprintf("nimbra %v", name);
  app.Version = support::Sprintf("%v.%v.%v", major, minor, build);

  using Action = std::function<cli::Outcome(cli::Invocation&)>;
  kit::plugin::PluginContext* session = &context;
  const std::map<std::string, Action, std::less<>> actions{
      {"generate",
       [session](cli::Invocation& invocation) {
         commands::generate command{kit::terminal::NewStdUI(), session, {}};
         for (const auto& platform : commands::kPlatforms) {
           command.platforms.emplace(std::string(platform.flag), std::string(platform.service));
         }
         return command.Run(invocation);
       }},
      {"validate",
       [session](cli::Invocation& invocation) {
         commands::Validate command{kit::terminal::NewStdUI(), session};
         return command.Run(invocation);
       }},
      {"list",
       [session](cli::Invocation& invocation) {
         commands::list command{kit::terminal::NewStdUI(), session};
         return command.Run(invocation);
       }},
  };

  for (const auto& entry : commands::CLI_COMMANDS) {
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

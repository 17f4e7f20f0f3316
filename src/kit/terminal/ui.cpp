/*
 * Implements the terminal UI's operations: plain, warning and failure messages written to the
 * output stream, tables, and questions built as Prompts over the same input and output. The
 * convenience questions turn a Prompt dialogue into a plain return value. When the dialogue fails,
 * they fall back to an empty answer, the given default, or -1.
 */
#include <unistd.h>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/table.hpp"
#include "kit/terminal/terminal_ui.hpp"
#include "kit/trace/trace.hpp"

namespace kit::terminal {

void terminalUI::Say(std::string_view format, std::span<const support::Value> args) {
  // The newline is appended before formatting, so it becomes part of the format string.
  std::string line(format);
  line += '\n';
  out_.Write(support::SprintfValues(line, args));
}

void terminalUI::Warn(std::string_view format, std::span<const support::Value> args) {
  // Formatted once; a "%" in the result is not read as a verb again.
  std::string line = WarningColor(support::SprintfValues(format, args));
  line += '\n';
  out_.Write(line);
}

void terminalUI::Ok() { out_.Write(SuccessColor("OK") + "\n"); }

void terminalUI::Failed(std::string_view format, std::span<const support::Value> args) {
  out_.Write(FailureColor("FAILED") + "\n");
  Say(format, args);
  out_.Write("\n");
  // After the user sees the message, "FAILED" and the same format with its args also go to the
  // trace logger.
  const support::Value failed[] = {support::Value("FAILED")};
  trace::Logger().Print(failed);
  std::string traced(format);
  traced += '\n';
  trace::Logger().Printf(traced, args);
}

std::unique_ptr<Table> terminalUI::MakeTable(const std::vector<std::string>& headers) {
  return std::make_unique<PrintableTable>(out_, headers);
}

std::string terminalUI::Ask(std::string_view format, std::span<const support::Value> args) {
  // With a std::string destination, an empty answer keeps "" and any text is stored as it is, so
  // only a failed read ends the dialogue early. The result is then "".
  std::string answer;
  // The dialogue's error is dropped: the caller gets whatever answer there is.
  (void)Prompt(support::SprintfValues(format, args), {.HideDefault = true, .NoLoop = true}).Resolve(&answer);
  return answer;
}

std::string terminalUI::AskForPassword(std::string_view format, std::span<const support::Value> args) {
  // HideInput turns echo off only when the input is a terminal.
  std::string answer;
  (void)Prompt(support::SprintfValues(format, args), {.HideInput = true, .HideDefault = true, .NoLoop = true})
      .Resolve(&answer);
  return answer;
}

bool terminalUI::Confirm(std::string_view format, std::span<const support::Value> args) {
  return ConfirmWithDefault(false, format, args);
}

bool terminalUI::ConfirmWithDefault(bool defaultValue, std::string_view format, std::span<const support::Value> args) {
  bool answer = defaultValue;
  (void)Prompt(support::SprintfValues(format, args), {.HideDefault = true, .NoLoop = true}).Resolve(&answer);
  return answer;
}

int terminalUI::SelectOne(const std::vector<std::string>& choices, std::string_view format,
                          std::span<const support::Value> args) {
  std::string answer;
  // Without NoLoop, bad numbers are asked again, so this returns -1 on a failed read. Example:
  // with choices {"a", "b", "a"}, answer 3 stores "a" and the search returns 0, the first equal
  // choice.
  if (!ChoicesPrompt(support::SprintfValues(format, args), choices, {.HideDefault = true}).Resolve(&answer)) return -1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == answer) return static_cast<int>(i);
  }
  return -1;
}

terminal::Prompt terminalUI::Prompt(std::string message, PromptOptions options) {
  return terminal::Prompt(std::move(message), {}, std::move(options), in_, out_);
}

terminal::Prompt terminalUI::ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                           PromptOptions options) {
  return terminal::Prompt(std::move(message), std::move(choices), std::move(options), in_, out_);
}

std::unique_ptr<UI> NewStdUI() {
  // On Linux terminals interpret colour sequences themselves, so bytes pass through unchanged.
  static support::FdReader stdinReader(STDIN_FILENO);
  // The stdin reader is a function-local static, so every UI that NewStdUI returns shares it.
  return std::make_unique<terminalUI>(stdinReader, support::Stdout());
}

std::unique_ptr<UI> NewUI(support::Reader& in, support::Writer& out) {
  return std::make_unique<terminalUI>(in, out);
}

}  // namespace kit::terminal

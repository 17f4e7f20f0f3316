// The terminal output object handed to every command.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/terminal/prompt.hpp"
#include "support/format.hpp"
#include "support/io.hpp"

namespace kit::terminal {

class Table {
 public:
  virtual ~Table() = default;
  virtual void Add(const std::vector<std::string>& cells) = 0;
  virtual void Print() = 0;
};

class UI {
 public:
  virtual ~UI() = default;
  // Formats are printf-style (support::Sprintf); outside text goes in as a "%s" argument.
  // Write errors are ignored.

  // The formatted line and "\n".
  virtual void Say(std::string_view format, std::span<const support::Value> args = {}) = 0;
  // The message formatted once, in WarningColor, and "\n".
  virtual void Warn(std::string_view format, std::span<const support::Value> args = {}) = 0;
  // "OK" in SuccessColor and "\n".
  virtual void Ok() = 0;
  // "FAILED" in FailureColor, the message as Say writes it, an empty line; also traced.
  // Does not end the process.
  virtual void Failed(std::string_view format, std::span<const support::Value> args = {}) = 0;
  // A new table with these headers, printing to Writer() (the Table operation).
  virtual std::unique_ptr<Table> MakeTable(const std::vector<std::string>& headers) = 0;
  // The output stream.
  virtual support::Writer& Writer() = 0;

  // Questions answered on one line of the input (see Prompt). The message is the format filled
  // with the args; no default is shown. The first four ask once: after a bad or missing answer
  // they return the value the answer left (Ask: "", Confirm: false, ConfirmWithDefault: the default).
  virtual std::string Ask(std::string_view format, std::span<const support::Value> args = {}) = 0;
  virtual std::string AskForPassword(std::string_view format, std::span<const support::Value> args = {}) = 0;
  virtual bool Confirm(std::string_view format, std::span<const support::Value> args = {}) = 0;
  virtual bool ConfirmWithDefault(bool defaultValue, std::string_view format,
                                  std::span<const support::Value> args = {}) = 0;
  // Asks for a number until one is valid; the index of the first choice equal to the chosen
  // one, or -1 (the input failed, or an empty answer matched no choice).
  virtual int SelectOne(const std::vector<std::string>& choices, std::string_view format,
                        std::span<const support::Value> args = {}) = 0;
  // Prompts over the UI's input and output; nothing is asked until Resolve.
  virtual terminal::Prompt Prompt(std::string message, PromptOptions options = {}) = 0;
  virtual terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                         PromptOptions options = {}) = 0;

  template <class... A>
  void SayF(std::string_view format, A&&... args) {
    const support::Value values[] = {support::Value(std::forward<A>(args))..., support::Value()};
    Say(format, std::span<const support::Value>(values, sizeof...(A)));
  }
  template <class... A>
  void WarnF(std::string_view format, A&&... args) {
    const support::Value values[] = {support::Value(std::forward<A>(args))..., support::Value()};
    Warn(format, std::span<const support::Value>(values, sizeof...(A)));
  }
  template <class... A>
  void FailedF(std::string_view format, A&&... args) {
    const support::Value values[] = {support::Value(std::forward<A>(args))..., support::Value()};
    Failed(format, std::span<const support::Value>(values, sizeof...(A)));
  }
};

// A UI over standard input and output.
std::unique_ptr<UI> NewStdUI();
// A UI over the given streams (tests).
std::unique_ptr<UI> NewUI(support::Reader& in, support::Writer& out);

}  // namespace kit::terminal

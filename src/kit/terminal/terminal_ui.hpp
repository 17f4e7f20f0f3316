// The UI implementation over an input and an output stream. Further UI operations (the prompts)
// are members of this class too, each group in its own source file.
#pragma once

#include "kit/terminal/ui.hpp"

namespace kit::terminal {

// Implements UI over a reader and a writer held by reference, which the caller must keep alive for
// the object's lifetime. Message and table operations write to the writer. Question operations
// build Prompts over the same reader and writer pair, so a prompt's question and answer stay on
// the streams this object was given. Writer and In expose the two streams to other code built on
// this UI.
class terminalUI final : public UI {
 public:
  terminalUI(support::Reader& in, support::Writer& out) : in_(in), out_(out) {}

  void Say(std::string_view format, std::span<const support::Value> args = {}) override;
  void Warn(std::string_view format, std::span<const support::Value> args = {}) override;
  void Ok() override;
  void Failed(std::string_view format, std::span<const support::Value> args = {}) override;
  std::unique_ptr<Table> MakeTable(const std::vector<std::string>& headers) override;
  support::Writer& Writer() override { return out_; }
  std::string Ask(std::string_view format, std::span<const support::Value> args = {}) override;
  std::string AskForPassword(std::string_view format, std::span<const support::Value> args = {}) override;
  bool Confirm(std::string_view format, std::span<const support::Value> args = {}) override;
  bool ConfirmWithDefault(bool defaultValue, std::string_view format,
                          std::span<const support::Value> args = {}) override;
  int SelectOne(const std::vector<std::string>& choices, std::string_view format,
                std::span<const support::Value> args = {}) override;
  terminal::Prompt Prompt(std::string message, PromptOptions options = {}) override;
  terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                 PromptOptions options = {}) override;

  support::Reader& In() { return in_; }

 private:
  support::Reader& in_;
  support::Writer& out_;
};

}  // namespace kit::terminal

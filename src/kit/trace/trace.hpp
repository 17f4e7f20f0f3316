// The trace logger: where kit code writes diagnostic traces, and the constructors that turn a
// trace setting into a logger (nothing, standard error, or a file).
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/io.hpp"
#include "support/value.hpp"

namespace kit::trace {

class Printer {
 public:
  virtual ~Printer() = default;
  // The values in their default text forms, a blank between two neighbours that are not texts.
  virtual void Print(std::span<const support::Value> values) = 0;
  // Printf-style; outside text belongs in the values, never in the format.
  virtual void Printf(std::string_view format, std::span<const support::Value> values) = 0;
  // The values with a blank between all of them.
  virtual void Println(std::span<const support::Value> values) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual support::Status Close() = 0;
};

class PrinterCloser : public Printer, public Closer {};

// Discards everything; not closable.
class NullLogger final : public Printer {
 public:
  void Print(std::span<const support::Value>) override {}
  void Printf(std::string_view, std::span<const support::Value>) override {}
  void Println(std::span<const support::Value>) override {}
};

// What a loggerImpl writes to: a byte sink that can be closed once.
class LogOutput : public support::Writer, public Closer {};

// Thrown by the Panic operations; carries the record's text.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line logger: one write per record, a newline appended when the record lacks one.
class loggerImpl final : public PrinterCloser {
 public:
  // Date and time decorations in front of each record (the prefix goes first, or right before
  // the message with kMsgPrefix). No flag is set by default.
  static constexpr int kDate = 1, kTime = 2, kMicroseconds = 4, kUTC = 32, kMsgPrefix = 64;

  explicit loggerImpl(std::shared_ptr<LogOutput> output);

  void Print(std::span<const support::Value> values) override;
  void Printf(std::string_view format, std::span<const support::Value> values) override;
  void Println(std::span<const support::Value> values) override;
  // Closes the closable output; no error when there is none.
  support::Status Close() override;

  // Write the record, then end the process with status 1 (support::ExitProcess). Ending the
  // process is these operations' contract, so they are an edge of the program: library code
  // returns its failures as values and never calls them.
  [[noreturn]] void Fatal(std::span<const support::Value> values);
  [[noreturn]] void Fatalf(std::string_view format, std::span<const support::Value> values);
  [[noreturn]] void Fatalln(std::span<const support::Value> values);
  // Write the record, then throw PanicError with its text.
  [[noreturn]] void Panic(std::span<const support::Value> values);
  [[noreturn]] void Panicf(std::string_view format, std::span<const support::Value> values);
  [[noreturn]] void Panicln(std::span<const support::Value> values);

  int Flags() const { return flags_; }
  void SetFlags(int flags) { flags_ = flags; }
  const std::string& Prefix() const { return prefix_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  // Writes one record (calldepth is kept for the line logger's shape; no caller is shown).
  support::Status Output(int calldepth, std::string_view text);
  // Redirects records; the closable output stays the one given at construction.
  void SetOutput(std::shared_ptr<support::Writer> writer);

 private:
  std::shared_ptr<support::Writer> writer_;
  std::shared_ptr<LogOutput> closer_;
  std::string prefix_;
  int flags_ = 0;
};

// "" or "false" (any case): a NullLogger; "true" (any case): standard error; anything else: a
// file logger on that path as given.
std::unique_ptr<Printer> NewLogger(std::string_view setting);

// Appends to the file (created with mode 0666 less the umask). When it cannot be opened, says so
// on standard error and returns a logger on standard error instead.
std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path);

// The process-wide logger; a NullLogger until InitLogger (start-up) replaces it.
Printer& Logger();
// Start-up: sets the process-wide logger to NewLogger("").
void InitLogger();
// Replaces the process-wide logger (start-up and tests only; not thread-safe).
void SetLogger(std::unique_ptr<Printer> logger);
// Whether the process-wide logger can be closed, and closing it (no error when it cannot).
bool LoggerIsClosable();
support::Status CloseLogger();

}  // namespace kit::trace

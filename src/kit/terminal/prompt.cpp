/*
 * Asks a question on a writer, reads one line of answer from a reader, and converts it into the
 * caller's variable through a Destination. Resolve picks the single-value path or the
 * numbered-choice path. Both build the question text, call readAnswer in a loop, and stop on a
 * stored answer, on a read error, or, with NoLoop, on the first bad answer. readAnswer uses
 * ReadLine or ReadLineWithoutEcho, depending on HideInput and on whether the reader's descriptor
 * is a terminal. The echo-off read shares two globals with a signal handler, so an interrupt can
 * restore the terminal before the process exits.
 */
#include "kit/terminal/prompt.hpp"

#include <cxxabi.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/terminal/colors.hpp"
#include "support/ascii.hpp"
#include "support/format.hpp"
#include "support/text.hpp"

namespace kit::terminal {
namespace {

using Kind = Destination::Kind;

using support::EqualsIgnoreAsciiCase;

// Wraps an error as the failed side of an Expected or Status, so the parsers and the loops can
// return it directly.
std::unexpected<support::Error> Failure(const support::Error& error) { return std::unexpected(error); }

// The stored value's type name, for a std::any holding no accepted kind.
std::string HeldTypeName(const std::any& any) {
  if (!any.has_value()) return "<nil>";
  return detail::UnknownTypeName(any.type());
}

// The variable inside a std::any, when it holds an accepted kind.
template <class... Ts>
std::optional<Destination> HeldVariable(std::any& any) {
  std::optional<Destination> found;
  (
      [&] {
        // Each Ts is tried in turn and the first exact type match wins. A std::any holding a type
        // not in the list, plain char included, leaves found empty. The Destination built from
        // any_cast's pointer writes into the std::any's own storage.
        if (!found && any.type() == typeid(Ts)) found.emplace(std::any_cast<Ts>(&any));
      }(),
      ...);
  return found;
}

std::optional<Destination> HeldVariable(std::any& any) {
  return HeldVariable<bool, signed char, short, int, long, long long, unsigned char, unsigned short, unsigned,
                      unsigned long, unsigned long long, float, double, std::string>(any);
}

// While a line is read with echo off, an interrupt puts the terminal back before the process
// ends. The handler may only touch these.
int gTerminalFd = -1;
termios gSavedState{};

void RestoreTerminalAndExit(int) {
  ::tcsetattr(gTerminalFd, TCSANOW, &gSavedState);
  // Raw _exit, not support::ExitProcess: a signal handler may make async-signal-safe calls only,
  // and ExitProcess flushes C stdio first, which is not one of them.
  ::_exit(2);
}

// Watches SIGINT and SIGTERM for its lifetime; the previous handlers come back afterwards.
class InterruptWatch {
 public:
  // The globals are set before sigaction installs the handler, so a signal that arrives right
  // after installation already sees the descriptor and the saved state.
  InterruptWatch(int fd, const termios& saved) {
    gTerminalFd = fd;
    gSavedState = saved;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndExit;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~InterruptWatch() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// Puts the terminal's saved state back when the read ends, however it ends.
class TerminalRestore {
 public:
  TerminalRestore(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~TerminalRestore() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

 private:
  int fd_;
  termios saved_;
};

// Keeps errno's numeric code alongside its text.
support::Error ErrnoError(int code) { return support::Error(support::ErrnoText(code), code); }

}  // namespace

namespace detail {

support::Expected<bool> ParseBoolAnswer(const std::string& answer) {
  if (EqualsIgnoreAsciiCase(answer, "y") || EqualsIgnoreAsciiCase(answer, "yes")) return true;
  if (EqualsIgnoreAsciiCase(answer, "n") || EqualsIgnoreAsciiCase(answer, "no")) return false;
  // Only these four words are accepted, in any letter case, so "Yes" and "N" work while "1" or
  // "true" give ErrInputNotBool.
  return Failure(ErrInputNotBool);
}

support::Expected<std::int64_t> ParseSignedAnswer(const std::string& answer, std::int64_t min, std::int64_t max) {
  // Example: for an int8_t variable, min is -128 and max is 127, so "200" parses but exceeds max.
  // It gets ErrInputNotNumber, the same error as non-numeric text.
  const auto value = support::ParseSigned(answer);
  // A number the variable cannot hold is refused rather than cut down to its width.
  if (!value || *value < min || *value > max) return Failure(ErrInputNotNumber);
  return *value;
}

support::Expected<std::uint64_t> ParseUnsignedAnswer(const std::string& answer, std::uint64_t max) {
  const auto value = support::ParseUnsigned(answer);
  if (!value || *value > max) return Failure(ErrInputNotNumber);
  return *value;
}

support::Expected<double> ParseFloatAnswer(const std::string& answer, bool singlePrecision) {
  const auto value = support::ParseDouble(answer);
  if (!value) return Failure(ErrInputNotFloatNumber);
  // A float variable refuses a number beyond its range; the infinities are not numbers beyond it.
  if (singlePrecision && std::isfinite(*value) && std::fabs(*value) > std::numeric_limits<float>::max()) {
    // Example: for a float variable, 1e39 is finite and above float's maximum of about 3.4e38, so
    // it is refused. A double variable takes it, and an infinite value passes either way.
    return Failure(ErrInputNotFloatNumber);
  }
  return *value;
}

double ShortestFloat32(float value) {
  char buffer[64];
  // to_chars on a float writes the shortest digits that read back as that float. So 0.1f becomes
  // "0.1" and is read as the double 0.1, not as 0.100000001490116. If writing fails, the plainly
  // widened value is returned.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double wide = value;
  if (ec == std::errc()) std::from_chars(buffer, end, wide);
  return wide;
}

std::string UnknownTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free. On a
  // non-zero status or a null result, the mangled name from type_info is returned instead.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace detail

Prompt::Prompt(std::string message, std::vector<std::string> choices, PromptOptions options,
               support::Reader& reader, support::Writer& writer)
    : message_(std::move(message)),
      choices_(std::move(choices)),
      options_(std::move(options)),
      reader_(reader),
      writer_(writer) {}

support::Status Prompt::Resolve(const Destination& destination) {
  // An empty choice list means a free-form value; otherwise the answer must be the number of one
  // of the choices.
  return choices_.empty() ? resolveValue(destination) : resolveChoice(destination);
}

support::Status Prompt::resolveValue(const Destination& given) {
  auto invalid = [this](const std::string& why) { return support::Fail(support::Sprintf("%s (%v)", message_, why)); };
  std::optional<Destination> held;
  switch (given.kind()) {
    case Kind::Nil:
      return invalid("invalid destination: nil");
    case Kind::Unknown:
      return invalid(support::Sprintf("invalid destination: unknown type %s", given.TypeName()));
    case Kind::Dynamic:
      // A std::any is unwrapped into a Destination for the value it holds, so the held value's
      // type decides how the answer is parsed and stored.
      held = HeldVariable(*given.dynamic());
      if (!held) {
        return invalid(support::Sprintf("invalid destination: pointer to an interface of an unknown type %s",
                                        HeldTypeName(*given.dynamic())));
      }
      break;
    default:
      break;
  }
  // From here on, destination is the variable that is read and written, while given still carries
  // the kind the caller passed.
  const Destination& destination = held ? *held : given;

  std::string question = message_;
  if (!options_.HideDefault) {
    // The test uses given, so a std::any holding a bool takes the other branch and shows its value
    // in parentheses. Example: a non-Required bool that is true shows " [Y/n]" and false shows "
    // [y/N]"; Required always shows " [y/n]".
    if (given.kind() == Kind::Bool) {
      const support::Value current = destination.Current();
      const bool yes = current.AsBool() != nullptr && *current.AsBool();
      question += options_.Required ? " [y/n]" : (yes ? " [Y/n]" : " [y/N]");
    } else if (!options_.Required) {
      // A Required prompt shows no default, because an empty answer would not keep it.
      question = support::Sprintf("%s (%v)", message_, destination.Current());
    }
  }

  for (;;) {
    auto answer = readAnswer(question);
    if (!answer) return std::unexpected(answer.error());
    // An empty answer never reaches ValidateFunc or Assign.
    if (answer->empty()) {
      if (!options_.Required) return {};  // the current value stands
      if (options_.NoLoop) return Failure(ErrInputEmpty);
      writer_.Write(FailureColor("Enter a value.") + "\n");
      continue;
    }
    // The caller's check runs on the raw text before conversion, so a rejected answer leaves the
    // variable untouched.
    support::Status accepted = options_.ValidateFunc ? options_.ValidateFunc(*answer) : support::Status();
    if (accepted) accepted = destination.Assign(*answer);
    if (accepted) return {};
    if (options_.NoLoop) return accepted;
    // When looping, the error is shown and the same question is asked again.
    writer_.Write(FailureColor(support::Sprintf("Invalid input: %v", accepted.error())) + "\n");
  }
}

support::Status Prompt::resolveChoice(const Destination& destination) {
  if (destination.kind() == Kind::Nil) {
    return support::Fail(support::Sprintf("%s (invalid destination: nil)", message_));
  }
  // Only a std::string destination can take a choice; any other kind, a std::any included, is
  // refused here.
  std::string* text = destination.text();
  if (text == nullptr) {
    return support::Fail(support::Sprintf("%s (unsupported destination type: %s)", message_, destination.TypeName()));
  }

  std::string question = message_;
  int defaultNumber = 0;
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    question += support::Sprintf("\n%d. %s", static_cast<int>(i + 1), choices_[i]);
    if (choices_[i] == *text) defaultNumber = static_cast<int>(i + 1);  // the last equal one
  }
  question += "\nEnter a number";
  if (!options_.HideDefault && !options_.Required) {
    // Example: with choices {"a", "b"} and a current value of "b", the question ends in " (2)"; a
    // current value equal to no choice gives " ()".
    question += defaultNumber > 0 ? support::Sprintf(" (%d)", defaultNumber) : std::string(" ()");
  }

  for (;;) {
    auto answer = readAnswer(question);
    if (!answer) return std::unexpected(answer.error());
    if (answer->empty()) {
      if (!options_.Required) return {};
      if (options_.NoLoop) return Failure(ErrInputEmpty);
      writer_.Write(FailureColor("Enter a number.") + "\n");
      continue;
    }
    // Example with three choices: "2" stores the second choice's text, "0" or "4" gives
    // ErrInputOutOfRange, and "x" gives ErrInputNotNumber.
    const auto number = support::ParseSigned(*answer);
    const support::Error* problem = nullptr;
    if (!number) {
      problem = &ErrInputNotNumber;
    } else if (*number < 1 || *number > static_cast<std::int64_t>(choices_.size())) {
      problem = &ErrInputOutOfRange;
    }
    if (problem == nullptr) {
      *text = choices_[static_cast<std::size_t>(*number - 1)];
      return {};
    }
    if (options_.NoLoop) return Failure(*problem);
    writer_.Write(FailureColor(support::Sprintf("Invalid selection: %v", *problem)) + "\n");
  }
}

support::Expected<std::string> Prompt::readAnswer(const std::string& question) {
  // The question and a coloured ">" are written with no newline before any read, so the answer is
  // typed on the same line.
  writer_.Write(question + PromptColor(">") + " ");
  const int fd = reader_.Fd();
  // A negative descriptor means the reader has none, and it is treated as not a terminal.
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  if (options_.HideInput) {
    // Hidden input that does not come from a terminal is read with plain ReadLine, with no
    // terminal mode change.
    auto line = terminal ? ReadLineWithoutEcho(reader_) : ReadLine(reader_);
    writer_.Write("\n");  // the user's Enter was not echoed
    return line;
  }
  auto line = ReadLine(reader_);
  // Piped answers appear in the transcript as if typed.
  if (line && !terminal) writer_.Write(*line + "\n");
  return line;
}

support::Expected<std::string> ReadLine(support::Reader& reader) {
  std::string line;
  for (;;) {
    char byte = 0;
    auto n = reader.Read(&byte, 1);  // one byte at a time: nothing past the line is consumed
    if (!n) return std::unexpected(n.error());
    // End of input discards any partial line here, while ReadLineWithoutEcho returns it.
    if (*n == 0) return support::Fail("EOF");
    if (byte == '\n') return std::string(support::StripWhitespace(line));
    line += byte;
  }
}

support::Expected<std::string> ReadLineWithoutEcho(support::Reader& reader) {
  const int fd = reader.Fd();
  termios saved{};
  // Fails with errno's error when fd is not a terminal, before any handler is installed or any
  // mode is changed.
  if (::tcgetattr(fd, &saved) != 0) return Failure(ErrnoError(errno));
  const InterruptWatch interrupts(fd, saved);
  // Declared after interrupts, so it is destroyed first. The terminal is restored while the
  // handler is still installed, and only then are the previous handlers put back.
  const TerminalRestore restore(fd, saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;  // the terminal still edits the line and turns Ctrl-C into SIGINT
  quiet.c_iflag |= ICRNL;
  // If setting the mode fails, restore still writes the saved state back on return.
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return Failure(ErrnoError(errno));

  std::string line;
  for (;;) {
    char byte = 0;
    auto n = reader.Read(&byte, 1);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Unlike ReadLine, text typed before end of input is kept and returned.
      if (!line.empty()) return line;
      return support::Fail("EOF");
    }
    if (byte == '\n') return line;
    // With ICRNL set, Enter arrives as "\n"; any stray "\r" is dropped.
    if (byte == '\r') continue;
    // A backspace removes one byte, which for a multi-byte UTF-8 character is only its last byte.
    if (byte == '\b') {
      if (!line.empty()) line.pop_back();
      continue;
    }
    line += byte;
  }
}

}  // namespace kit::terminal

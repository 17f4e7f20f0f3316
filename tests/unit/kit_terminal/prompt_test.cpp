// Prompts: both dialogues with piped answers, the UI's question operations, line reading, and
// reading without echo on a real pseudo-terminal.
#include "kit/terminal/prompt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/ui.hpp"

namespace kit::terminal {
namespace {

// Answers piped from a text (not a terminal). Counts reads to show nothing is read ahead.
class PipedInput : public support::Reader {
 public:
  // Serves the text in order; consumed tells how many bytes were taken, so a test can prove a
  // prompt stopped reading at the newline.
  explicit PipedInput(std::string text) : text_(std::move(text)) {}
  support::Expected<std::size_t> Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }
  std::size_t consumed() const { return at_; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Built from PromptColor, so the expected strings match whatever colour state is active when the
// test runs.
std::string Marker() { return PromptColor(">") + " "; }
// How a looping dialogue reports a rejected answer: the message in the failure colour, then a
// newline, before it asks again.
std::string Fail(const std::string& text) { return FailureColor(text) + "\n"; }

struct Dialogue {
  const char* name;
  PromptOptions options;
  std::string input;
  // Resolves the prompt into a variable of the row's own type; returns the variable as text.
  std::function<std::string(Prompt&, support::Status&)> resolve;
  std::string wantOutput;
  std::string wantValue;
  std::string wantError;  // "" for success
};

// The resolver starts from initial, which the prompt shows as its default, resolves into a T and
// returns the result as text; floats go through ShortestFloat32 so 0.1f prints "0.1" and not the
// digits of a widened double.
template <class T>
std::function<std::string(Prompt&, support::Status&)> Into(T initial) {
  return [initial](Prompt& prompt, support::Status& status) {
    T variable = initial;
    status = prompt.Resolve(&variable);
    if constexpr (std::is_same_v<T, std::string>) {
      return variable;
    } else if constexpr (std::is_same_v<T, bool>) {
      return std::string(variable ? "true" : "false");
    } else if constexpr (std::is_same_v<T, float>) {
      return support::Value(detail::ShortestFloat32(variable)).String();
    } else {
      return support::Value(variable).String();
    }
  };
}

// Each row gets fresh input, output and Prompt; no choices means a single-value prompt titled
// "Name", otherwise a choice prompt titled "Pick"; status is compared by message, "" meaning
// success.
void RunDialogues(const std::vector<std::string>& choices, const std::vector<Dialogue>& dialogues) {
  for (const auto& d : dialogues) {
    SCOPED_TRACE(d.name);
    PipedInput in(d.input);
    support::StringWriter out;
    Prompt prompt(choices.empty() ? "Name" : "Pick", choices, d.options, in, out);
    support::Status status;
    EXPECT_EQ(d.resolve(prompt, status), d.wantValue);
    EXPECT_EQ(status ? std::string() : status.error().message, d.wantError);
    EXPECT_EQ(out.str(), d.wantOutput);
  }
}

TEST(PromptTest, SingleValueDialogue) {
  const std::string m = Marker();
  // Designated initialisers must follow the declaration order of PromptOptions, which is why
  // Required comes before NoLoop.
  PromptOptions required{.Required = true};
  PromptOptions noLoop{.NoLoop = true};
  PromptOptions requiredOnce{.Required = true, .NoLoop = true};
  PromptOptions hidden{.HideInput = true};
  PromptOptions hideDefault{.HideDefault = true};
  // A failing validator is reported as "Invalid input: " plus its message, and the question is
  // asked again.
  PromptOptions checked{.ValidateFunc = [](const std::string& answer) -> support::Status {
    if (answer.size() < 3) return support::Fail("too short");
    return {};
  }};
  // The default is shown in parentheses unless Required or HideDefault is set; piped answers are
  // echoed back trimmed, hidden input echoes only the newline, and end of input keeps the default
  // and fails with "EOF".
  RunDialogues({}, {
      {"text, echoed when piped", {}, "abc\n", Into<std::string>("def"), "Name (def)" + m + "abc\n", "abc", ""},
      {"CRLF and blanks dropped", {}, "  abc \r\n", Into<std::string>(""), "Name ()" + m + "abc\n", "abc", ""},
      {"empty keeps the default", {}, "\n", Into<std::string>("def"), "Name (def)" + m + "\n", "def", ""},
      {"end of input without newline", {}, "abc", Into<std::string>("def"), "Name (def)" + m, "def", "EOF"},
      {"required asks again", required, "\n x\n", Into<std::string>("def"),
       "Name" + m + "\n" + Fail("Enter a value.") + "Name" + m + "x\n", "x", ""},
      {"required once", requiredOnce, "\n", Into<std::string>("def"), "Name" + m + "\n", "def", "input is empty"},
      {"hidden default", hideDefault, "v\n", Into<std::string>("def"), "Name" + m + "v\n", "v", ""},
      {"hidden input is not echoed", hidden, " s3cret \n", Into<std::string>(""), "Name ()" + m + "\n", "s3cret", ""},
      {"validation", checked, "ab\nabc\n", Into<std::string>(""),
       "Name ()" + m + "ab\n" + Fail("Invalid input: too short") + "Name ()" + m + "abc\n", "abc", ""},
      {"integer asks again", {}, "abc\n12\n", Into<int>(5),
       "Name (5)" + m + "abc\n" + Fail("Invalid input: input is not a number") + "Name (5)" + m + "12\n", "12", ""},
      {"negative int64", noLoop, "-9223372036854775808\n", Into<long long>(0), "Name (0)" + m + "-9223372036854775808\n",
       "-9223372036854775808", ""},
      {"beyond the variable's width", noLoop, "300\n", Into<signed char>(1), "Name (1)" + m + "300\n", "1",
       "input is not a number"},
      {"one sign only", noLoop, "+-5\n", Into<int>(1), "Name (1)" + m + "+-5\n", "1", "input is not a number"},
      {"unsigned refuses a sign", noLoop, "-1\n", Into<unsigned>(7), "Name (7)" + m + "-1\n", "7",
       "input is not a number"},
      {"uint64 top", noLoop, "18446744073709551615\n", Into<unsigned long>(0), "Name (0)" + m + "18446744073709551615\n",
       "18446744073709551615", ""},
      {"double", noLoop, "2.5e1\n", Into<double>(1.5), "Name (1.5)" + m + "2.5e1\n", "25", ""},
      {"float shows its shortest form", noLoop, "x\n", Into<float>(0.1f), "Name (0.1)" + m + "x\n", "0.1",
       "input is not a floating point number"},
      {"float beyond its range", noLoop, "1e39\n", Into<float>(0), "Name (0)" + m + "1e39\n", "0",
       "input is not a floating point number"},
      {"float takes infinity", noLoop, "-inf\n", Into<float>(0), "Name (0)" + m + "-inf\n", "-Inf", ""},
      {"bool default no", {}, "YES\n", Into<bool>(false), "Name [y/N]" + m + "YES\n", "true", ""},
      {"bool default yes", {}, "n\n", Into<bool>(true), "Name [Y/n]" + m + "n\n", "false", ""},
      {"bool required", required, "no\n", Into<bool>(true), "Name [y/n]" + m + "no\n", "false", ""},
      {"bool refuses others", noLoop, "maybe\n", Into<bool>(true), "Name [Y/n]" + m + "maybe\n", "true",
       "input must be 'y', 'n', 'yes' or 'no'"},
  });
}

// A std::any destination is resolved by the type it holds, int then string, and the held value is
// shown as the default.
TEST(PromptTest, DynamicAndInvalidDestinations) {
  support::StringWriter out;
  PipedInput in("7\nfoo\n");
  Prompt prompt("N", {}, {}, in, out);

  std::any held = 3;
  ASSERT_TRUE(prompt.Resolve(&held));
  EXPECT_EQ(std::any_cast<int>(held), 7);
  EXPECT_EQ(out.str(), "N (3)" + Marker() + "7\n");

  std::any text = std::string("x");
  ASSERT_TRUE(prompt.Resolve(&text));
  EXPECT_EQ(std::any_cast<std::string>(text), "foo");

  struct Shape {};
  Shape shape;
  std::any empty;
  std::any unknown = Shape{};
  // Only prefixes are compared, since each message goes on with a type name that is not fixed
  // here; the empty any and the nullptr cases have fixed endings.
  const std::pair<Destination, std::string> kInvalid[] = {
      {Destination(nullptr), "N (invalid destination: nil)"},
      {Destination(static_cast<std::string*>(nullptr)), "N (invalid destination: nil)"},
      {Destination(&shape), "N (invalid destination: unknown type *"},
      {Destination(&empty), "N (invalid destination: pointer to an interface of an unknown type <nil>)"},
      {Destination(&unknown), "N (invalid destination: pointer to an interface of an unknown type "},
  };
  for (const auto& [destination, want] : kInvalid) {
    auto status = prompt.Resolve(destination);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message.rfind(want, 0), 0u) << status.error().message;
  }
  // Six bytes are "7\n" plus "foo\n"; an invalid destination fails before any input is read.
  EXPECT_EQ(in.consumed(), 6u);  // nothing asked for the invalid ones
}

TEST(PromptTest, ChoiceDialogue) {
  // The choice question lists choices from 1, then "Enter a number"; the default in parentheses is
  // the 1-based position of the current value, empty when none matches and left out when Required.
  const std::string q = "Pick\n1. a\n2. b\n3. c\nEnter a number";
  const std::string m = Marker();
  PromptOptions noLoop{.NoLoop = true};
  PromptOptions required{.Required = true};
  PromptOptions requiredOnce{.Required = true, .NoLoop = true};
  RunDialogues({"a", "b", "c"}, {
      {"out of range, not a number, then valid", {}, "4\nx\n3\n", Into<std::string>("b"),
       q + " (2)" + m + "4\n" + Fail("Invalid selection: input is out of range") + q + " (2)" + m + "x\n" +
           Fail("Invalid selection: input is not a number") + q + " (2)" + m + "3\n",
       "c", ""},
      {"no loop, out of range", noLoop, "4\n", Into<std::string>("b"), q + " (2)" + m + "4\n", "b",
       "input is out of range"},
      {"no loop, zero", noLoop, "0\n", Into<std::string>("b"), q + " (2)" + m + "0\n", "b", "input is out of range"},
      {"no loop, not a number", noLoop, "x\n", Into<std::string>("b"), q + " (2)" + m + "x\n", "b",
       "input is not a number"},
      {"empty keeps the value", {}, "\n", Into<std::string>("b"), q + " (2)" + m + "\n", "b", ""},
      {"no matching default", {}, "+1\n", Into<std::string>("z"), q + " ()" + m + "+1\n", "a", ""},
      {"required asks again", required, "\r\n2\n", Into<std::string>("a"),
       q + m + "\n" + Fail("Enter a number.") + q + m + "2\n", "b", ""},
      {"required once", requiredOnce, "\n", Into<std::string>("a"), q + m + "\n", "a", "input is empty"},
      {"end of input", {}, "", Into<std::string>("a"), q + " (1)" + m, "a", "EOF"},
      {"only text variables", {}, "1\n", Into<int>(0), "", "0", "Pick (unsupported destination type: *int32)"},
  });

  // The default is the last choice equal to the current value.
  PipedInput in("\n");
  support::StringWriter out;
  std::string value = "b";
  ASSERT_TRUE(Prompt("Pick", {"b", "a", "b"}, {}, in, out).Resolve(&value));
  EXPECT_EQ(out.str(), "Pick\n1. b\n2. a\n3. b\nEnter a number (3)" + m + "\n");
}

TEST(PromptTest, UserInterfaceQuestions) {
  const std::string m = Marker();
  // Builds a UI over piped input and a string writer, runs ask on it and returns the answer
  // together with all output written.
  auto withInput = [](const std::string& input, auto ask) {
    PipedInput in(input);
    support::StringWriter out;
    auto ui = NewUI(in, out);
    auto answer = ask(*ui);
    return std::pair{answer, out.str()};
  };
  // Confirm accepts only y or yes in any case; an empty line, another word, n or end of input all
  // give false.
  auto confirm = [](UI& ui) { return ui.Confirm("Delete?"); };
  for (const char* yes : {"Y\n", "yes\n", "YES\n"}) EXPECT_TRUE(withInput(yes, confirm).first) << yes;
  for (const char* no : {"\n", "maybe\n", "n\n", ""}) EXPECT_FALSE(withInput(no, confirm).first) << no;
  EXPECT_EQ(withInput("y\n", confirm).second, "Delete?" + m + "y\n");  // no [y/N] suffix
  EXPECT_TRUE(withInput("\n", [](UI& ui) { return ui.ConfirmWithDefault(true, "Keep?"); }).first);
  // With a default of true, both an empty line and an unrecognised word answer true.
  EXPECT_TRUE(withInput("maybe\n", [](UI& ui) { return ui.ConfirmWithDefault(true, "Keep?"); }).first);

  // The argument "100%s" is inserted once into the format and not read as a format again, so it
  // appears literally in the output.
  const support::Value app[] = {support::Value("100%s")};
  const auto asked = withInput("pets\n", [&](UI& ui) { return ui.Ask("Name for %s", app); });
  EXPECT_EQ(asked.first, "pets");
  EXPECT_EQ(asked.second, "Name for 100%s" + m + "pets\n");
  EXPECT_EQ(withInput("", [](UI& ui) { return ui.Ask("Name"); }).first, "");
  const auto password = withInput("pw\n", [](UI& ui) { return ui.AskForPassword("Password"); });
  EXPECT_EQ(password.first, "pw");
  // Asked over a pipe, the password prompt echoes only the newline, not the typed text.
  EXPECT_EQ(password.second, "Password" + m + "\n");

  auto select = [](std::vector<std::string> choices) {
    return [choices](UI& ui) { return ui.SelectOne(choices, "Space"); };
  };
  // SelectOne returns a zero-based index, so "2" gives 1; an out-of-range answer asks again, and
  // an empty line or end of input gives -1.
  EXPECT_EQ(withInput("2\n", select({"dev", "prod"})).first, 1);
  EXPECT_EQ(withInput("9\n1\n", select({"dev", "prod"})).first, 0);
  EXPECT_EQ(withInput("9\n1\n", select({"dev", "prod"})).second,
            "Space\n1. dev\n2. prod\nEnter a number" + m + "9\n" + Fail("Invalid selection: input is out of range") +
                "Space\n1. dev\n2. prod\nEnter a number" + m + "1\n");
  EXPECT_EQ(withInput("\n", select({"dev", "prod"})).first, -1);
  // An empty answer picks a choice that is itself the empty string, index 1 here.
  EXPECT_EQ(withInput("\n", select({"dev", ""})).first, 1);
  EXPECT_EQ(withInput("", select({"dev", "prod"})).first, -1);

  // The prompt builders ask nothing until resolved.
  const auto built = withInput("5\n", [](UI& ui) {
    const Prompt single = ui.Prompt("Count", {.NoLoop = true});
    const Prompt choice = ui.ChoicesPrompt("Pick", {"a"});
    return 0;
  });
  EXPECT_EQ(built.second, "");
  const auto resolved = withInput("5\n", [](UI& ui) {
    int count = 1;
    (void)ui.Prompt("Count", {.NoLoop = true}).Resolve(&count);
    return count;
  });
  EXPECT_EQ(resolved.first, 5);
  EXPECT_EQ(resolved.second, "Count (1)" + m + "5\n");
}

TEST(ReadLineTest, ReadsOneLineAtATimeAndFailsOnAPartialLine) {
  // The line is "café", a space and a no-break space (C2 A0), then CR LF; that is 10 bytes, and
  // all trailing blanks, the no-break space too, are trimmed.
  PipedInput in("caf\xC3\xA9 \xC2\xA0\r\nsecond\nrest");
  EXPECT_EQ(ReadLine(in).value(), "caf\xC3\xA9");  // UTF-8 kept as typed; blanks around dropped
  EXPECT_EQ(in.consumed(), 10u);                   // nothing read past the newline
  EXPECT_EQ(ReadLine(in).value(), "second");
  // "rest" has no newline, so the read fails with "EOF" instead of returning a partial line.
  auto partial = ReadLine(in);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "EOF");

  class Broken : public support::Reader {
   public:
    // A failing reader's error is passed through with its message unchanged.
    support::Expected<std::size_t> Read(char*, std::size_t) override { return support::Fail("read: i/o error", 5); }
  } broken;
  EXPECT_EQ(ReadLine(broken).error().message, "read: i/o error");
}

// A pseudo-terminal pair; the prompt reads the terminal side, the test types on the other.
class PseudoTerminal {
 public:
  // openpty gives the controller side, where the test types, and the terminal side, which the
  // prompt reads; failure throws so no test runs without a terminal.
  PseudoTerminal() {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  }
  ~PseudoTerminal() {
    ::close(controller_);
    ::close(terminal_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int terminal() const { return terminal_; }
  // The local-mode flags of the terminal side; the ECHO bit tells whether the prompt has switched
  // echo off.
  tcflag_t localFlags() const {
    termios state{};
    ::tcgetattr(terminal_, &state);
    return state.c_lflag;
  }
  // Waits (at most two seconds) until the terminal's echo is switched to `on`.
  bool WaitForEcho(bool on) const {
    // 200 rounds of 10 ms give the two-second limit.
    for (int i = 0; i < 200; ++i) {
      if (((localFlags() & ECHO) != 0) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Bytes written to the controller arrive as input on the terminal side and pass through its line
  // editing, as a typist's keys would.
  void Type(std::string_view keys) const { ASSERT_EQ(::write(controller_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // What the terminal sent back to the typist so far (its echo).
  std::string Echoed() const {
    std::string seen;
    pollfd p{controller_, POLLIN, 0};
    char buffer[256];
    // Reads until a 50 ms poll finds nothing more, so only echo already produced is collected.
    while (::poll(&p, 1, 50) == 1 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(controller_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// The prompt runs on its own thread because its read blocks until keys are typed; the test types
// only after echo is off, so no typed key can be echoed.
TEST(NoEchoTest, ReadsWithoutEchoAndPutsTheTerminalBack) {
  PseudoTerminal pty;
  const tcflag_t before = pty.localFlags();
  ASSERT_NE(before & ECHO, 0u);
  support::FdReader in(pty.terminal());
  support::StringWriter out;

  std::string password;
  support::Status status;
  std::thread asker([&] { status = Prompt("Password", {}, {.HideInput = true}, in, out).Resolve(&password); });
  const bool quiet = pty.WaitForEcho(false);
  if (quiet) pty.Type(" s3cr\x7f" "et \n");  // DEL: the terminal's own line editing
  asker.join();
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(status) << status.error().message;
  // The terminal's line editing turns "s3cr", DEL, "et" into "s3cet"; the spaces around it are
  // kept, unlike the piped hidden answer, which was trimmed.
  EXPECT_EQ(password, " s3cet ");  // as typed: no blanks dropped
  EXPECT_EQ(out.str(), "Password ()" + Marker() + "\n");
  // No part of the secret may appear in what the terminal echoed back.
  EXPECT_EQ(pty.Echoed().find("s3c"), std::string::npos);
  // The flags must equal the state before the prompt exactly, not just have ECHO set again.
  EXPECT_EQ(pty.localFlags(), before);

  // End of input (Ctrl-D on an empty line) fails the read and still puts the echo back.
  std::thread second([&] { status = Prompt("Password", {}, {.HideInput = true}, in, out).Resolve(&password); });
  const bool quietAgain = pty.WaitForEcho(false);
  // Ctrl-D on an empty line makes the terminal's read return nothing, which the prompt reports as
  // "EOF".
  if (quietAgain) pty.Type("\x04");
  second.join();
  ASSERT_TRUE(quietAgain);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "EOF");
  EXPECT_EQ(pty.localFlags(), before);
}

TEST(NoEchoTest, AnInterruptPutsTheTerminalBackAndEndsWithStatusTwo) {
  PseudoTerminal pty;
  const tcflag_t before = pty.localFlags();
  // Forked so that the exit caused by SIGINT ends only the child and not the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    support::FdReader in(pty.terminal());
    (void)ReadLineWithoutEcho(in);
    ::_exit(0);  // only reached when the read was not interrupted
  }
  // The interrupt is sent only after the wait, so it arrives while the child reads with echo off.
  const bool quiet = pty.WaitForEcho(false);
  ::kill(child, SIGINT);
  int status = 0;
  pid_t done = 0;
  // Waits up to 300 rounds of 10 ms, about three seconds; a child that has not exited by then is
  // killed so none is left behind.
  for (int i = 0; i < 300 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(WIFEXITED(status));
  // The child must end with status 2 after putting echo back; the parent checks the flags on the
  // same terminal.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(pty.localFlags(), before);
}

}  // namespace
}  // namespace kit::terminal

/*
 * Exercises the UI that NewUI builds over an input yielding no bytes and an in-memory writer. It
 * covers plain and coloured message lines, the three-line FAILED block with the trace calls it
 * makes, and tables drawn to the same writer. RecordingLogger is installed through SetLogger to
 * capture what Failed traces. InitLogger then restores the discarding logger so that later tests
 * see the default.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/terminal/colors.hpp"
#include "kit/terminal/ui.hpp"
#include "kit/trace/trace.hpp"
#include "support/color_choice.hpp"

namespace kit::terminal {
namespace {

using testsupport::UseColors;

class EmptyReader : public support::Reader {
 public:
  // Every read returns zero bytes.
  support::Expected<std::size_t> Read(char*, std::size_t) override { return 0; }
};

// Keeps each trace call as one text, to see what Failed hands to the logger.
class RecordingLogger : public trace::Printer {
 public:
  explicit RecordingLogger(std::vector<std::string>& calls) : calls_(calls) {}
  void Print(std::span<const support::Value> values) override {
    calls_.push_back("Print:" + support::SprintValues(values));
  }
  void Printf(std::string_view format, std::span<const support::Value> values) override {
    calls_.push_back("Printf:" + support::SprintfValues(format, values));
  }
  void Println(std::span<const support::Value> values) override {
    calls_.push_back("Println:" + support::SprintlnValues(values));
  }

 private:
  // Held by reference, so the test's vector must outlive the logger that SetLogger takes over.
  std::vector<std::string>& calls_;
};

struct UiFixture : ::testing::Test {
  EmptyReader in;
  support::StringWriter out;
  std::unique_ptr<UI> ui = NewUI(in, out);
};

// SayF expands %% to a single %, while the argument given to WarnF is printed verbatim, so its
// literal % and %d survive.
TEST_F(UiFixture, PlainOutputBytes) {
  UseColors(false);
  ui->SayF("Hello %s, %d%%", "world", 5);
  ui->Say("");
  ui->Ok();
  ui->WarnF("careful: %s", "50% off %d");
  EXPECT_EQ(out.str(), "Hello world, 5%\n\nOK\ncareful: 50% off %d\n");
  EXPECT_EQ(&ui->Writer(), &out);
}

TEST_F(UiFixture, ColouredMarkersAndWarning) {
  UseColors(true);
  ui->Ok();
  ui->Warn("w");
  ui->Failed("x");
  EXPECT_EQ(out.str(),
            "\x1B[1;32mOK\x1B[0m\n"
            "\x1B[1;35mw\x1B[0m\n"
            "\x1B[1;31mFAILED\x1B[0m\nx\n\n");
}

// Failed traces FAILED through Print and the message, newline included, through Printf. The screen
// also gets a blank line after the message. The logger is reset right after the call, before any
// expectation runs.
TEST_F(UiFixture, FailedWritesThreeLinesAndTraces) {
  UseColors(false);
  std::vector<std::string> calls;
  trace::SetLogger(std::make_unique<RecordingLogger>(calls));
  ui->FailedF("Unable to open %s", "100%.yaml");
  trace::InitLogger();
  EXPECT_EQ(out.str(), "FAILED\nUnable to open 100%.yaml\n\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"Print:FAILED", "Printf:Unable to open 100%.yaml\n"}));
}

// With the default discarding logger, the trace calls made by Failed must not reach standard
// error.
TEST_F(UiFixture, FailedWithDiscardingLoggerWritesNothingToStandardError) {
  UseColors(false);
  trace::InitLogger();
  ::testing::internal::CaptureStderr();
  ui->Failed("x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.str(), "FAILED\nx\n\n");
}

TEST_F(UiFixture, TablePrintsToTheUiOutput) {
  UseColors(false);
  auto table = ui->MakeTable({"NAME", "STATE"});
  table->Add({"app", "STARTED"});
  table->Print();
  EXPECT_EQ(out.str(), "NAME   STATE   \napp    STARTED   \n");
}

}  // namespace
}  // namespace kit::terminal

/*
 * Tests the trace loggers. NewLogger picks a discarding, standard-error or file logger from a
 * setting. File loggers append, create files under the umask, fall back to standard error when the
 * file cannot be opened, and end each record with one newline. loggerImpl is driven directly for
 * panics, fatal exits, prefixes and escaping of control bytes. The process-wide logger is checked
 * to return to a discarding one after InitLogger.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/trace/trace.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace kit::trace {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadAll;

// A fresh folder per test for the log files.
struct TempDir : ::testing::Test {
  testsupport::TempDir scratch;
  fs::path dir = scratch.Path();
};

// The loggers are handled through Printer, so their kind is told apart by dynamic type.
bool IsNull(const Printer& p) { return dynamic_cast<const NullLogger*>(&p) != nullptr; }
bool IsCloser(Printer& p) { return dynamic_cast<Closer*>(&p) != nullptr; }

// Empty and false in any case discard, and true in any case writes each record to standard error
// with a newline. Any other setting is used as a path unchanged, so Trace.LOG creates no lowercase
// file.
TEST_F(TempDir, NewLoggerChoosesBySettingIgnoringCase) {
  EXPECT_TRUE(IsNull(*NewLogger("")));
  EXPECT_TRUE(IsNull(*NewLogger("false")));
  EXPECT_TRUE(IsNull(*NewLogger("FALSE")));
  for (const char* setting : {"true", "TRUE", "True"}) {
    auto logger = NewLogger(setting);
    ASSERT_TRUE(IsCloser(*logger)) << setting;
    ::testing::internal::CaptureStderr();
    const support::Value v[] = {"to standard error"};
    logger->Print(v);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to standard error\n") << setting;
  }
  // Any other setting is a path, kept in its own case.
  const fs::path path = dir / "Trace.LOG";
  auto logger = NewLogger(path.string());
  ASSERT_TRUE(IsCloser(*logger));
  const support::Value v[] = {"x"};
  logger->Printf("%s", v);
  EXPECT_EQ(ReadAll(path), "x\n");
  EXPECT_FALSE(fs::exists(dir / "trace.log"));
}

// A newline is added only when the record lacks one, so x and x\n both yield a single line.
TEST_F(TempDir, RecordsGetOneNewlineAndTheirFormats) {
  const fs::path path = dir / "trace.log";
  auto logger = NewFileLogger(path.string());
  const support::Value x[] = {"x"};
  logger->Printf("x", {});
  logger->Printf("x\n", {});
  const support::Value rate[] = {"rate", 5};
  logger->Printf("%s: %d%%", rate);
  const support::Value mixed[] = {"a", 1, 2, "b", true};
  logger->Print(mixed);    // blanks only between two neighbours that are not texts
  logger->Println(mixed);  // blanks between all
  logger->Print(x);
  // After Close, records are dropped and a second Close fails with a message naming the path.
  ASSERT_TRUE(logger->Close());
  EXPECT_EQ(ReadAll(path), "x\nx\nrate: 5%\na1 2btrue\na 1 2 b true\nx\n");
  // A closed logger drops records and says so when closed again.
  logger->Print(x);
  const auto again = logger->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "close " + path.string() + ": file already closed");
  EXPECT_EQ(ReadAll(path), "x\nx\nrate: 5%\na1 2btrue\na 1 2 b true\nx\n");
}

// Two loggers on one file both append after the existing content, in call order. A new file gets
// 0666 minus the umask, so 027 gives 0640.
TEST_F(TempDir, FileLoggersAppendAndCreateWithUmask) {
  const fs::path path = dir / "trace.log";
  { std::ofstream(path) << "kept\n"; }
  auto first = NewFileLogger(path.string());
  auto second = NewFileLogger(path.string());
  const support::Value one[] = {"one"};
  const support::Value two[] = {"two"};
  first->Print(one);
  second->Print(two);
  first->Print(two);
  EXPECT_EQ(ReadAll(path), "kept\none\ntwo\ntwo\n");

  const mode_t old = ::umask(027);
  const fs::path fresh = dir / "fresh.log";
  NewFileLogger(fresh.string());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The parent folder does not exist. The open error goes to standard error in a fixed block, and
// the logger then traces there.
TEST_F(TempDir, UnopenableFileFallsBackToStandardError) {
  const std::string path = (dir / "missing" / "trace.log").string();
  ::testing::internal::CaptureStderr();
  auto logger = NewFileLogger(path);
  const support::Value v[] = {"traced"};
  logger->Print(v);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "An error occurred when creating log file '" + path + "':\nopen " + path +
                ": no such file or directory\n\ntraced\n");
}

// Panicf formats the record and throws PanicError with it as what(). Panic also throws.
TEST(Logger, PanicWritesThenThrowsTheRecord) {
  auto logger = NewFileLogger("/dev/null");
  auto* impl = dynamic_cast<loggerImpl*>(logger.get());
  ASSERT_NE(impl, nullptr);
  const support::Value v[] = {"bad", 7};
  try {
    impl->Panicf("%s %d", v);
    FAIL() << "no throw";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "bad 7");
  }
  EXPECT_THROW(impl->Panic(v), PanicError);
}

// The death test matches the record exactly on standard error, then the exit status must be 1.
TEST(Logger, FatalWritesThenExitsWithOne) {
  auto logger = NewLogger("true");
  auto* impl = dynamic_cast<loggerImpl*>(logger.get());
  ASSERT_NE(impl, nullptr);
  const support::Value v[] = {"fatal", "end"};
  EXPECT_EXIT(impl->Fatalln(v), ::testing::ExitedWithCode(1), "^fatal end\n$");
}

// The logger is built on nullptr and given a writer. Without flags the prefix leads. With
// kMsgPrefix and kDate the 11 date bytes come first, giving 6+11+6 bytes in all.
TEST(Logger, PrefixGoesFirstUnlessMessagePrefix) {
  auto writer = std::make_shared<support::StringWriter>();
  support::StringWriter* sink = writer.get();
  loggerImpl logger(nullptr);
  logger.SetOutput(writer);
  logger.SetPrefix("[t] ");
  logger.Printf("a", {});
  logger.SetFlags(loggerImpl::kMsgPrefix | loggerImpl::kDate);
  logger.Printf("b", {});
  EXPECT_TRUE(logger.Close());  // nothing to close
  const std::string text = sink->str();
  ASSERT_EQ(text.substr(0, 6), "[t] a\n");
  // "YYYY/MM/DD " then the prefix and the message.
  EXPECT_EQ(text.size(), 6 + 11 + 6u);
  EXPECT_EQ(text.substr(6 + 4, 1), "/");
  EXPECT_EQ(text.substr(6 + 11), "[t] b\n");
}

TEST(Logger, OutsideTextInARecordIsShownEscapedNeverObeyed) {
  auto writer = std::make_shared<support::StringWriter>();
  support::StringWriter* sink = writer.get();
  loggerImpl logger(nullptr);
  logger.SetOutput(writer);
  const support::Value message[] = {"FAILED", "\x1b]0;pwned\x07\x1b[2Jservice \xc2\x9b" "down\r\n\tdetails"};
  logger.Printf("%s\n%s", message);
  logger.Print(message);
  EXPECT_EQ(sink->str(),
            "FAILED\n\\x1b]0;pwned\\x07\\x1b[2Jservice \\u009bdown\\x0d\n\tdetails\n"
            "FAILED\\x1b]0;pwned\\x07\\x1b[2Jservice \\u009bdown\\x0d\n\tdetails\n");
}

// After InitLogger the discarding logger is not closable, yet CloseLogger still succeeds. A file
// logger set through SetLogger is closable. The final InitLogger leaves the default in place for
// later tests.
TEST(ProcessLogger, DiscardsAndIsNotClosableAfterInit) {
  InitLogger();
  EXPECT_TRUE(IsNull(Logger()));
  EXPECT_FALSE(LoggerIsClosable());
  EXPECT_TRUE(CloseLogger());
  SetLogger(NewFileLogger("/dev/null"));
  EXPECT_TRUE(LoggerIsClosable());
  EXPECT_TRUE(CloseLogger());
  InitLogger();
}

}  // namespace
}  // namespace kit::trace

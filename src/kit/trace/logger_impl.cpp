/*
 * Writes trace records: each Print-family call formats its values, and Output builds one record
 * from the prefix, an optional timestamp and the message. Output makes the message safe for
 * display, ends it with a newline and writes it in a single call. The Fatal variants then end the
 * process, and the Panic variants throw PanicError with the message text. SetOutput changes only
 * where records go, while Close always closes the output given at construction.
 */
#include <sys/time.h>

#include <ctime>

#include "kit/trace/trace.hpp"
#include "support/format.hpp"
#include "support/shown_text.hpp"

namespace kit::trace {
namespace {

// Zero-pads on the left to width and keeps longer values whole: 7 at width 2 gives "07", 12345 at
// width 4 gives "12345".
void AppendPadded(std::string& out, long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// Appends "YYYY/MM/DD " and "HH:MM:SS " as the flags ask, in UTC with kUTC and local time
// otherwise; 9:05:03 plus 42 µs with kMicroseconds gives "09:05:03.000042 ".
void AppendTimestamp(std::string& out, int flags) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::time_t seconds = now.tv_sec;
  std::tm parts{};
  if ((flags & loggerImpl::kUTC) != 0) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  if ((flags & loggerImpl::kDate) != 0) {
    // tm_year counts from 1900 and tm_mon from 0.
    AppendPadded(out, parts.tm_year + 1900L, 4);
    out += '/';
    AppendPadded(out, parts.tm_mon + 1L, 2);
    out += '/';
    AppendPadded(out, parts.tm_mday, 2);
    out += ' ';
  }
  // kMicroseconds alone still prints the time, since the fraction is appended to it.
  if ((flags & (loggerImpl::kTime | loggerImpl::kMicroseconds)) != 0) {
    AppendPadded(out, parts.tm_hour, 2);
    out += ':';
    AppendPadded(out, parts.tm_min, 2);
    out += ':';
    AppendPadded(out, parts.tm_sec, 2);
    if ((flags & loggerImpl::kMicroseconds) != 0) {
      out += '.';
      AppendPadded(out, static_cast<long>(now.tv_usec), 6);
    }
    out += ' ';
  }
}

}  // namespace

// writer_ and closer_ start as the same output; SetOutput replaces only writer_.
loggerImpl::loggerImpl(std::shared_ptr<LogOutput> output) : writer_(output), closer_(std::move(output)) {}

support::Status loggerImpl::Output(int /*calldepth*/, std::string_view text) {
  std::string record;
  record.reserve(prefix_.size() + text.size() + 32);
  // Without kMsgPrefix the prefix leads the record; with it, the prefix sits between the timestamp
  // and the message.
  if ((flags_ & kMsgPrefix) == 0) record += prefix_;
  if ((flags_ & (kDate | kTime | kMicroseconds)) != 0) AppendTimestamp(record, flags_);
  if ((flags_ & kMsgPrefix) != 0) record += prefix_;
  // Records carry server messages and other outside text: a trace read on a terminal must not
  // obey it.
  record += support::ShownText(text);
  // Even empty text yields a record of one newline.
  if (record.empty() || record.back() != '\n') record += '\n';
  // One write per record, so concurrent records never interleave.
  if (writer_) writer_->Write(record);
  return {};
}

void loggerImpl::Print(std::span<const support::Value> values) { (void)Output(2, support::SprintValues(values)); }

void loggerImpl::Printf(std::string_view format, std::span<const support::Value> values) {
  (void)Output(2, support::SprintfValues(format, values));
}

void loggerImpl::Println(std::span<const support::Value> values) {
  (void)Output(2, support::SprintlnValues(values));
}

support::Status loggerImpl::Close() {
  if (!closer_) return {};
  return closer_->Close();
}

void loggerImpl::Fatal(std::span<const support::Value> values) {
  Print(values);
  support::ExitProcess(1);
}

void loggerImpl::Fatalf(std::string_view format, std::span<const support::Value> values) {
  Printf(format, values);
  support::ExitProcess(1);
}

void loggerImpl::Fatalln(std::span<const support::Value> values) {
  Println(values);
  support::ExitProcess(1);
}

// The text is written before it is thrown, so the trace and the exception carry the same words.
void loggerImpl::Panic(std::span<const support::Value> values) {
  std::string text = support::SprintValues(values);
  (void)Output(2, text);
  throw PanicError(text);
}

void loggerImpl::Panicf(std::string_view format, std::span<const support::Value> values) {
  std::string text = support::SprintfValues(format, values);
  (void)Output(2, text);
  throw PanicError(text);
}

void loggerImpl::Panicln(std::span<const support::Value> values) {
  std::string text = support::SprintlnValues(values);
  (void)Output(2, text);
  throw PanicError(text);
}

// A null writer makes Output drop records while still returning success.
void loggerImpl::SetOutput(std::shared_ptr<support::Writer> writer) { writer_ = std::move(writer); }

}  // namespace kit::trace

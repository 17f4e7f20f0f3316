// The outputs a trace setting can choose, and the process-wide logger.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kit/trace/trace.hpp"
#include "support/ascii.hpp"
#include "support/format.hpp"

namespace kit::trace {
namespace {

// Writes to a descriptor; after Close, records are dropped and a second Close is an error.
class FdOutput final : public LogOutput {
 public:
  FdOutput(int fd, std::string name, bool ownsFd) : fd_(fd), name_(std::move(name)), ownsFd_(ownsFd) {}
  ~FdOutput() override {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
  }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void Write(std::string_view bytes) override {
    if (fd_ < 0) return;
    support::FdWriter(fd_).Write(bytes);
  }

  support::Status Close() override {
    if (fd_ < 0) return support::Fail("close " + name_ + ": file already closed");
    const int fd = fd_;
    fd_ = -1;
    // Standard error is only marked closed: releasing descriptor 2 would let the next file the
    // process opens take its number, and stray diagnostics would then land in that file.
    if (!ownsFd_) return {};
    if (::close(fd) != 0) {
      const int code = errno;
      return support::Fail("close " + name_ + ": " + support::ErrnoText(code), code);
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
  bool ownsFd_;
};

std::unique_ptr<loggerImpl> NewStderrLogger() {
  return std::make_unique<loggerImpl>(std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr", false));
}

std::unique_ptr<Printer>& ProcessLogger() {
  static std::unique_ptr<Printer> logger = std::make_unique<NullLogger>();
  return logger;
}

}  // namespace

std::unique_ptr<Printer> NewLogger(std::string_view setting) {
  const std::string lower = support::ToLowerAscii(setting);
  if (lower.empty() || lower == "false") return std::make_unique<NullLogger>();
  if (lower == "true") return NewStderrLogger();
  return NewFileLogger(std::string(setting));
}

std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) return std::make_unique<loggerImpl>(std::make_shared<FdOutput>(fd, path, true));
  const int code = errno;
  auto logger = NewStderrLogger();
  const support::Value values[] = {path, "open " + path + ": " + support::ErrnoText(code)};
  logger->Printf("An error occurred when creating log file '%s':\n%v\n\n", values);
  return logger;
}

Printer& Logger() { return *ProcessLogger(); }

void InitLogger() { SetLogger(NewLogger("")); }

void SetLogger(std::unique_ptr<Printer> logger) {
  if (logger) ProcessLogger() = std::move(logger);
}

bool LoggerIsClosable() { return dynamic_cast<Closer*>(&Logger()) != nullptr; }

support::Status CloseLogger() {
  if (auto* closer = dynamic_cast<Closer*>(&Logger())) return closer->Close();
  return {};
}

}  // namespace kit::trace

#include "kit/configuration/persistor.hpp"

#include <stdio.h>  // rename

#include <cerrno>

#include "kit/configuration/file_helpers.hpp"
#include "support/files.hpp"

namespace kit::configuration {
namespace {

// Copies kept beside the file: "<file>.corrupt" and this many older ones, numbered.
constexpr int kOlderCopies = 2;
// Another run keeping a copy at the same moment takes the name first: try again, this often.
constexpr int kKeepAttempts = 10;

}  // namespace

support::Status Persistor::KeepAside(std::string_view) {
  return support::Fail("no place to keep a copy of the file's previous content");
}

support::Expected<Reading> Persistor::ReadStamped() {
  auto bytes = Read();
  if (!bytes) return std::unexpected(bytes.error());
  return Reading{std::move(*bytes), std::nullopt};
}

bool DiskPersistor::Exists() { return FileExists(filePath_); }

support::Expected<std::string> DiskPersistor::Read() {
  auto reading = ReadStamped();
  if (!reading) return std::unexpected(reading.error());
  return std::move(reading->bytes);
}

support::Expected<Reading> DiskPersistor::ReadStamped() {
  support::FileStamp stamp;
  auto bytes = support::ReadRegularFile(filePath_, &stamp);
  if (!bytes) return std::unexpected(bytes.error());
  return Reading{std::move(*bytes), stamp};
}

support::Status DiskPersistor::Write(std::string_view bytes) {
  if (!FileExists(filePath_)) {
    auto made = support::MakeDirectories(support::JoinPath(filePath_, ".."), 0700);
    if (!made) return made;
  }
  return support::WriteFileAtomic(filePath_, bytes, 0600);
}

support::Status DiskPersistor::KeepAside(std::string_view bytes) {
  const std::string newest = filePath_ + ".corrupt";
  const auto numbered = [&](int n) { return n == 0 ? newest : newest + "." + std::to_string(n); };
  for (int attempt = 0;; ++attempt) {
    // Each earlier copy moves up one number; only the one beyond the last number goes.
    for (int n = kOlderCopies; n > 0; --n) {
      if (::rename(numbered(n - 1).c_str(), numbered(n).c_str()) != 0 && errno != ENOENT) {
        return support::FailOs("rename " + numbered(n - 1), errno);
      }
    }
    auto kept = support::CreateNewFile(newest, bytes, 0600, filePath_);
    if (kept || kept.error().code != EEXIST || attempt + 1 == kKeepAttempts) return kept;
  }
}

}  // namespace kit::configuration

#include "kit/configuration/persistor.hpp"

#include "kit/configuration/file_helpers.hpp"
#include "support/files.hpp"

namespace kit::configuration {

support::Status Persistor::KeepAside(std::string_view) {
  return support::Fail("no place to keep a copy of the file's previous content");
}

bool DiskPersistor::Exists() { return FileExists(filePath_); }

support::Expected<std::string> DiskPersistor::Read() { return support::ReadRegularFile(filePath_); }

support::Status DiskPersistor::Write(std::string_view bytes) {
  if (!FileExists(filePath_)) {
    auto made = support::MakeDirectories(support::JoinPath(filePath_, ".."), 0700);
    if (!made) return made;
  }
  return support::WriteFileAtomic(filePath_, bytes, 0600);
}

support::Status DiskPersistor::KeepAside(std::string_view bytes) {
  return support::ReplaceFile(filePath_ + ".corrupt", bytes, 0600, filePath_);
}

}  // namespace kit::configuration

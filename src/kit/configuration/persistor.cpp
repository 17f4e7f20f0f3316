#include "kit/configuration/persistor.hpp"

#include "kit/common/file_helpers.hpp"
#include "support/files.hpp"

namespace kit::configuration {

bool DiskPersistor::Exists() { return common::FileExists(filePath_); }

support::Expected<std::string> DiskPersistor::Read() { return support::ReadFile(filePath_); }

support::Status DiskPersistor::Write(std::string_view bytes) {
  if (!common::FileExists(filePath_)) {
    auto made = support::MakeDirectories(support::JoinPath(filePath_, ".."), 0700);
    if (!made) return made;
  }
  return support::WriteFileAtomic(filePath_, bytes, 0600);
}

}  // namespace kit::configuration

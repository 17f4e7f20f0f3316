// A fresh folder for one test, removed with everything below it when the test is done.
//
//   testsupport::TempDir dir;
//   dir.WriteFile("specs/api.yaml", "openapi: 3.0.0\n");
//   ... code under test reads dir / "specs/api.yaml" ...
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Made below $TMPDIR (or /tmp), readable by its owner only; throws std::runtime_error when it
  // cannot be made.
  TempDir();
  // Removes the folder; folders a test made unwritable or unreadable are opened up first.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `relative` ("/"-separated) below the folder.
  std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

  // Writes a file below the folder, its missing parent folders created.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The bytes of a file below the folder, "" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace testsupport

// A mount made by a test and undone when it goes: a folder bind-mounted onto another, or a small
// tmpfs. Mounting needs privileges a test may not have: Make says so, and the test skips.
//
//   auto mount = testsupport::ScopedMount::Bind(dir / "shared", dir / "sdk/cache");
//   if (!mount) GTEST_SKIP() << "cannot mount here";
//
// Declare it after the TempDir that holds it, so that it is undone before the folder is removed.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedMount {
 public:
  // `source` (a folder or a file) mounted onto `target`, which must exist; nullopt when the
  // process may not mount.
  static std::optional<ScopedMount> Bind(const std::string& source, const std::string& target);
  // A fresh tmpfs (another device) mounted onto the folder `target`; nullopt as above.
  static std::optional<ScopedMount> Tmpfs(const std::string& target);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&& other) noexcept;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  // Detaches the mount, wherever it has been moved to since.
  ~ScopedMount();

 private:
  ScopedMount(std::string target, int pin);
  void Undo();
  std::string target_;
  int pin_ = -1;  // the mounted root, held open: the mount is found through it after a rename
};

}  // namespace testsupport

/*
 * Ties a bind or tmpfs mount to an object's lifetime. Right after mounting, the mounted root is
 * opened and kept as pin_. Undo later finds the mount's current path through /proc/self/fd and
 * detaches it lazily. A move hands the pin over and leaves -1 behind, so a moved-from object does
 * nothing when undone.
 */
#include "support/scoped_mount.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace testsupport {
namespace {

// The mounted root, held open; -1 when it cannot be had (the mount is then undone at once).
std::optional<int> Pin(const std::string& target) {
  // O_PATH gives a descriptor that only refers to the mounted root, without read rights on it.
  const int pin = ::open(target.c_str(), O_PATH | O_CLOEXEC);
  if (pin >= 0) return pin;
  ::umount2(target.c_str(), MNT_DETACH);
  return std::nullopt;
}

}  // namespace

std::optional<ScopedMount> ScopedMount::Bind(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
  const auto pin = Pin(target);
  if (!pin) return std::nullopt;
  return ScopedMount(target, *pin);
}

std::optional<ScopedMount> ScopedMount::Tmpfs(const std::string& target) {
  // "size=1m" caps the tmpfs at one megabyte.
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) return std::nullopt;
  const auto pin = Pin(target);
  if (!pin) return std::nullopt;
  return ScopedMount(target, *pin);
}

ScopedMount::ScopedMount(std::string target, int pin) : target_(std::move(target)), pin_(pin) {}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : target_(std::move(other.target_)), pin_(std::exchange(other.pin_, -1)) {}

ScopedMount& ScopedMount::operator=(ScopedMount&& other) noexcept {
  if (this != &other) {
    // The mount this object already held is detached before it takes over the other's.
    Undo();
    target_ = std::move(other.target_);
    pin_ = std::exchange(other.pin_, -1);
  }
  return *this;
}

ScopedMount::~ScopedMount() { Undo(); }

void ScopedMount::Undo() {
  if (pin_ < 0) return;
  // Where the mount is now: the folder it sits on may have been renamed since.
  const std::string link = "/proc/self/fd/" + std::to_string(pin_);
  char path[PATH_MAX];
  // readlink writes no terminator, hence one byte of `path` kept free and `path[n]` set below.
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    ::umount2(path, MNT_DETACH);
  } else {
    ::umount2(target_.c_str(), MNT_DETACH);
  }
  ::close(std::exchange(pin_, -1));
}

}  // namespace testsupport

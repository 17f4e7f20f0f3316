#include "plugin/archive/unzip_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/interrupt_cleanup.hpp"

namespace plugin::archive::detail {
namespace {

// Syncs running together: with fewer, the flushes of the disk's cache queue up one behind the
// other; more gain nothing measurable. The threads mostly sleep in the kernel, whatever the cores.
constexpr std::size_t kSyncThreads = 16;
// Files written before a round of syncs starts while the writing goes on: rounds this large
// force few journal commits, and a small archive is synced in one round at the end.
constexpr std::size_t kRound = 256;
// Files kept open until their sync because their owner may not read them (a mode of 0200 or 0):
// beyond these few, such a file is synced at once.
constexpr std::size_t kMaxHeldOpen = 64;

}  // namespace

FolderSync::~FolderSync() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

support::Status FolderSync::AddFile(support::UniqueFd file, std::string path) {
  struct stat info {};
  if (::fstat(file.Get(), &info) == 0 && (info.st_mode & S_IRUSR) != 0) {
    if (file.Close() != 0) return support::FailOs("close " + path, errno);
    const std::lock_guard lock(mutex_);
    AddLocked(Item{std::move(path), support::UniqueFd(), false});
    return {};
  }
  {
    const std::lock_guard lock(mutex_);
    if (heldOpen_ < kMaxHeldOpen) {
      ++heldOpen_;
      AddLocked(Item{std::move(path), std::move(file), false});
      return {};
    }
  }
  Item item{std::move(path), std::move(file), false};
  return Sync(item);
}

void FolderSync::AddDirectory(std::string path) {
  const std::lock_guard lock(mutex_);
  AddLocked(Item{std::move(path), support::UniqueFd(), true});
}

void FolderSync::AddLocked(Item item) {
  items_.push_back(std::move(item));
  // A new round once the last one is over and enough files wait for theirs.
  if (done_ == released_ && items_.size() - released_ >= kRound) ReleaseLocked();
}

void FolderSync::ReleaseLocked() {
  released_ = items_.size();
  if (threads_.empty()) {
    const support::DeferInterrupts deferred;  // interrupts stay with the thread that handles them
    try {
      for (std::size_t i = 0; i < kSyncThreads; ++i) threads_.emplace_back(&FolderSync::Run, this);
    } catch (const std::system_error&) {
      // Fewer threads, or none: SyncAll does what they leave.
    }
  }
  work_.notify_all();
}

void FolderSync::WorkLocked(std::unique_lock<std::mutex>& lock) {
  while (taken_ < released_ && !stopping_) {
    Item& item = items_[taken_++];
    lock.unlock();
    auto synced = Sync(item);
    lock.lock();
    if (!synced && !failure_) failure_ = std::move(synced.error());
    ++done_;
    progress_.notify_all();
  }
}

void FolderSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || taken_ < released_; });
    if (stopping_) return;
    WorkLocked(lock);
  }
}

support::Status FolderSync::SyncAll() {
  std::unique_lock lock(mutex_);
  ReleaseLocked();
  WorkLocked(lock);
  progress_.wait(lock, [&] { return done_ == items_.size(); });
  if (failure_) return std::unexpected(*failure_);
  return {};
}

support::Status FolderSync::Sync(Item& item) const {
  if (!item.file.Valid()) {
    const int flags = item.directory ? O_RDONLY | O_DIRECTORY : O_RDONLY;
    item.file = support::UniqueFd(::openat(folderFd_, item.path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!item.file.Valid()) return support::FailOs("sync " + item.path, errno);
  }
  if (::fsync(item.file.Get()) != 0) return support::FailOs("sync " + item.path, errno);
  if (item.file.Close() != 0) return support::FailOs("close " + item.path, errno);
  return {};
}

}  // namespace plugin::archive::detail

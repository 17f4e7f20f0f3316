// Making the files and folders of a new SDK folder durable before it is swapped in, without
// syncing the whole file system (which would wait for every other program's unwritten data too).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace plugin::archive::detail {

// Syncs (fsync) what is written into the folder open as `folderFd`, in rounds of many files at
// once on threads of its own while the writing goes on, and the rest when asked. A sync mostly
// waits for the disk: the syncs of one round share one journal commit and the disk's cache
// flushes, where a sync of each file as it is finished would force a commit for nearly every file
// and hold up the creation of the next ones.
class FolderSync {
 public:
  explicit FolderSync(int folderFd) : folderFd_(folderFd) {}
  // Stops: what has not been synced yet stays so.
  ~FolderSync();
  FolderSync(const FolderSync&) = delete;
  FolderSync& operator=(const FolderSync&) = delete;

  // A file written in full at `path` (below the folder), still open as `file`: closed now and
  // opened again for its sync, or kept open when its owner may not read it. Thread-safe.
  support::Status AddFile(support::UniqueFd file, std::string path);
  // A directory at `path` below the folder; "." is the folder itself. Thread-safe.
  void AddDirectory(std::string path);

  // Syncs everything added and not yet synced, and waits for all of it: the first failure.
  support::Status SyncAll();

 private:
  struct Item {
    std::string path;
    support::UniqueFd file;  // when it cannot be opened again by its path
    bool directory = false;
  };
  void AddLocked(Item item);
  void ReleaseLocked();
  // Syncs released items until none is left to take.
  void WorkLocked(std::unique_lock<std::mutex>& lock);
  void Run();
  support::Status Sync(Item& item) const;

  const int folderFd_;
  std::mutex mutex_;
  std::condition_variable work_;      // items were released, or the sync stops
  std::condition_variable progress_;  // an item was synced
  std::deque<Item> items_;            // a deque: items keep their place while others are added
  std::size_t released_ = 0;          // items before this one may be synced
  std::size_t taken_ = 0;             // items before this one are being synced or done
  std::size_t done_ = 0;              // items synced (or failed)
  std::size_t heldOpen_ = 0;
  bool stopping_ = false;
  std::optional<support::Error> failure_;
  std::vector<std::thread> threads_;
};

}  // namespace plugin::archive::detail

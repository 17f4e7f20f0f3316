// A record behind a reader/writer lock that is loaded on first use, exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kit::configuration {

template <class Data>
class LazyRecord {
 public:
  // `load` fills the record before the first operation sees it. It runs once even when several
  // threads race, and the load counts as done even when it throws (the error handler of the
  // command path does), so a second operation never loads again.
  LazyRecord(std::function<void(Data&)> load, Data initial)
      : load_(std::move(load)), data_(std::move(initial)) {}

  LazyRecord(const LazyRecord&) = delete;
  LazyRecord& operator=(const LazyRecord&) = delete;

  // Runs `read` on the loaded record under the shared lock.
  template <class F>
  auto Read(F&& read) {
    std::shared_lock lock(mutex_);
    ensureLoaded();
    return std::forward<F>(read)(std::as_const(data_));
  }

  // Runs `write` on the loaded record under the exclusive lock.
  template <class F>
  auto Write(F&& write) {
    std::unique_lock lock(mutex_);
    ensureLoaded();
    return std::forward<F>(write)(data_);
  }

  void EnsureLoaded() {
    std::shared_lock lock(mutex_);
    ensureLoaded();
  }

 private:
  // Called with the shared or the exclusive lock held. Readers that find the record not yet
  // loaded queue on loadMutex_, so no reader looks at the record while it is being filled.
  void ensureLoaded() {
    if (loaded_.load(std::memory_order_acquire)) return;
    const std::lock_guard guard(loadMutex_);
    if (loaded_.load(std::memory_order_relaxed)) return;
    struct MarkLoaded {
      std::atomic<bool>& flag;
      ~MarkLoaded() { flag.store(true, std::memory_order_release); }
    } mark{loaded_};
    load_(data_);
  }

  std::function<void(Data&)> load_;
  std::shared_mutex mutex_;
  std::mutex loadMutex_;
  std::atomic<bool> loaded_{false};
  Data data_;
};

}  // namespace kit::configuration

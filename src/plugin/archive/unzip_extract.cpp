#include "plugin/archive/unzip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "plugin/archive/unzip_fill.hpp"
#include "plugin/archive/unzip_sync.hpp"
#include "support/interrupt_cleanup.hpp"
#include "support/unique_fd.hpp"

namespace plugin::archive::detail {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kChunks = 8;          // how far reading runs ahead of the workers: 512 KiB
constexpr std::size_t kFilesInFlight = 32;  // files created and not yet written, each one descriptor
constexpr unsigned kMaxWorkers = 4;
constexpr mode_t kDirectoryMode = 0755;

// Every directory the entries need, parents first; `made` gets their paths. The folder is new and
// this run's own, and no entry makes a link, so a path inside it leads nowhere else: one call per
// directory suffices.
support::Status makeDirectories(int folderFd, const std::vector<Entry>& entries, std::set<std::string_view>& made) {
  for (const Entry& entry : entries) {
    const std::string_view below = BelowFolder(entry);
    for (std::size_t end = below.find('/');; end = below.find('/', end + 1)) {
      const bool whole = end == std::string_view::npos;
      if (whole && !entry.directory) break;  // a file's own name
      const std::string_view path = below.substr(0, end);
      if (!path.empty() && made.insert(path).second) {
        if (::mkdirat(folderFd, std::string(path).c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
          return support::FailOs("mkdir " + std::string(path.substr(path.rfind('/') + 1)), errno);
        }
      }
      if (whole) break;
    }
  }
  return {};
}

// One step of writing an entry, handed from the reader to a worker.
struct Step {
  enum Kind { Begin, Data, End } kind = Data;
  const Entry* entry = nullptr;   // Begin
  support::UniqueFd file;         // Begin: the created file, the worker's from then on
  Coding coding = Coding::Copy;   // Begin
  char* bytes = nullptr;          // Data: a chunk of the pool, given back once used
  std::size_t length = 0;
};

// What the reader and the workers share: the chunks, one queue of steps per worker, the count of
// files each worker has yet to finish, and the first failure, which stops everyone.
class Exchange {
 public:
  explicit Exchange(std::size_t workers)
      // Not zeroed: a chunk takes memory only once used, and the most recently freed is used first.
      : storage_(new char[kChunks * kChunkBytes]), queues_(workers), unfinished_(workers, 0) {
    for (std::size_t i = 0; i < kChunks; ++i) free_.push_back(storage_.get() + i * kChunkBytes);
  }

  // A free chunk; nullptr once the work has failed.
  char* Acquire() {
    std::unique_lock lock(mutex_);
    readerWakes_.wait(lock, [&] { return failure_.has_value() || !free_.empty(); });
    if (failure_) return nullptr;
    char* chunk = free_.back();
    free_.pop_back();
    return chunk;
  }
  void Release(char* chunk) {
    const std::lock_guard lock(mutex_);
    free_.push_back(chunk);
    readerWakes_.notify_all();
  }

  // The worker for the next file, the one with the fewest files to finish, once fewer than
  // kFilesInFlight files are open; nothing once the work has failed.
  std::optional<std::size_t> NextWorker() {
    std::unique_lock lock(mutex_);
    const auto open = [&] {
      std::size_t total = 0;
      for (const std::size_t n : unfinished_) total += n;
      return total;
    };
    readerWakes_.wait(lock, [&] { return failure_.has_value() || open() < kFilesInFlight; });
    if (failure_) return std::nullopt;
    return static_cast<std::size_t>(std::min_element(unfinished_.begin(), unfinished_.end()) - unfinished_.begin());
  }

  void Push(std::size_t worker, Step step) {
    const std::lock_guard lock(mutex_);
    if (step.kind == Step::Begin) ++unfinished_[worker];
    queues_[worker].push_back(std::move(step));
    workerWakes_.notify_all();
  }

  // The next step for `worker`; nothing once the reader is done and the queue is empty.
  std::optional<Step> Pop(std::size_t worker) {
    std::unique_lock lock(mutex_);
    workerWakes_.wait(lock, [&] { return closed_ || !queues_[worker].empty(); });
    if (queues_[worker].empty()) return std::nullopt;
    Step step = std::move(queues_[worker].front());
    queues_[worker].pop_front();
    return step;
  }

  void Finished(std::size_t worker) {
    const std::lock_guard lock(mutex_);
    --unfinished_[worker];
    readerWakes_.notify_all();
  }

  // No more steps will come.
  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    workerWakes_.notify_all();
  }

  void Fail(support::Error error) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(error);
    readerWakes_.notify_all();
  }
  bool Failed() const {
    const std::lock_guard lock(mutex_);
    return failure_.has_value();
  }
  support::Status Outcome() const {
    const std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable readerWakes_;
  std::condition_variable workerWakes_;
  std::unique_ptr<char[]> storage_;
  std::vector<char*> free_;
  std::vector<std::deque<Step>> queues_;
  std::vector<std::size_t> unfinished_;
  bool closed_ = false;
  std::optional<support::Error> failure_;
};

void work(Exchange& exchange, FolderSync& sync, std::size_t me) {
  try {
    FileFill fill(sync);
    while (auto step = exchange.Pop(me)) {
      if (step->kind == Step::Begin) {
        fill.Begin(*step->entry, std::move(step->file), step->coding);
      } else if (step->kind == Step::Data) {
        if (!exchange.Failed()) {
          if (auto fed = fill.Feed(step->bytes, step->length); !fed) exchange.Fail(fed.error());
        }
        exchange.Release(step->bytes);
      } else {
        if (!exchange.Failed()) {
          if (auto done = fill.Finish(); !done) exchange.Fail(done.error());
        }
        fill.Abandon();
        exchange.Finished(me);
      }
    }
  } catch (const std::bad_alloc&) {
    exchange.Fail(support::Error("out of memory", ENOMEM));
  }
}

// The workers, started with interrupts held back so that an interrupt is always handled on the
// reading thread; told to finish and joined on destruction, whatever happened meanwhile.
class Workers {
 public:
  Workers(Exchange& exchange, FolderSync& sync, std::size_t count) : exchange_(exchange) {
    const support::DeferInterrupts deferred;  // the threads inherit this signal mask
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back(work, std::ref(exchange), std::ref(sync), i);
    } catch (const std::system_error& error) {
      // A worker missing would leave its share unwritten: the unpacking fails instead.
      exchange.Fail(support::Error(std::string("cannot start a thread: ") + error.what(), error.code().value()));
    }
  }
  ~Workers() {
    exchange_.Close();
    for (auto& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  Exchange& exchange_;
  std::vector<std::thread> threads_;
};

// Reads each file entry (raw for the two methods inflated here, through libzip for the others)
// and hands it to a worker; stops at the first failure, its own or a worker's.
void readEntries(const ZipApi& zip, zip_t* archive, int folderFd, const std::vector<Entry>& entries,
                 Exchange& exchange) {
  for (const Entry& entry : entries) {
    if (entry.directory) continue;
    const auto worker = exchange.NextWorker();
    if (!worker) return;
    const bool raw = entry.method == ZIP_CM_STORE || entry.method == ZIP_CM_DEFLATE;
    zip_file_t* opened = zip.fopenIndex(archive, entry.index, raw ? ZIP_FL_COMPRESSED : 0);
    if (opened == nullptr) return exchange.Fail(support::Error(zip.strerror(archive)));
    const EntryReader reader(zip, opened);

    Step begin;
    begin.kind = Step::Begin;
    begin.entry = &entry;
    begin.coding = entry.method != ZIP_CM_DEFLATE                                            ? Coding::Copy
                   : entry.size <= kWholeBytes && entry.compressedSize <= kWholeBytes ? Coding::InflateWhole
                                                                                      : Coding::Inflate;
    // Created, never opened: on a file system that folds case, README.md and readme.md are one
    // file, and two workers filling it would each pass their own check. The folder is new, so an
    // existing file is always such a clash (and a link standing there is never followed).
    begin.file = support::UniqueFd(::openat(folderFd, std::string(BelowFolder(entry)).c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
    if (!begin.file.Valid()) {
      if (errno == EEXIST) {
        return exchange.Fail(support::Error("archive entries clash at \"" + entry.name + "\"", EEXIST));
      }
      return exchange.Fail(support::OsError("open " + entry.name, errno));
    }
    exchange.Push(*worker, std::move(begin));

    for (;;) {
      char* chunk = exchange.Acquire();
      if (chunk == nullptr) return;
      const zip_int64_t got = zip.fread(reader.get(), chunk, kChunkBytes);
      if (got <= 0) {
        exchange.Release(chunk);
        if (got < 0) return exchange.Fail(support::Error(zip.fileStrerror(reader.get())));
        break;
      }
      Step data;
      data.bytes = chunk;
      data.length = static_cast<std::size_t>(got);
      exchange.Push(*worker, std::move(data));
    }
    Step end;
    end.kind = Step::End;
    exchange.Push(*worker, std::move(end));
  }
}

}  // namespace

support::Status WriteEntries(const ZipApi& zip, zip_t* archive, int folderFd, const std::vector<Entry>& entries) {
  std::set<std::string_view> directories;
  if (auto made = makeDirectories(folderFd, entries, directories); !made) return made;
  const std::size_t count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  Exchange exchange(count);
  FolderSync sync(folderFd);
  {
    const Workers workers(exchange, sync, count);
    readEntries(zip, archive, folderFd, entries, exchange);
  }
  if (auto outcome = exchange.Outcome(); !outcome) return outcome;
  // The folder is put in place only once all of it is on disk: after a crash the SDK's name shows
  // the previous folder or this whole one, never files without their bytes. Only this run's files
  // and folders are synced: a sync of the whole file system would wait for every other program's
  // unwritten data as well.
  for (const std::string_view directory : directories) sync.AddDirectory(std::string(directory));
  sync.AddDirectory(".");
  return sync.SyncAll();
}

}  // namespace plugin::archive::detail

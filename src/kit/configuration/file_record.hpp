// A record kept whole in one file: loaded on first use, saved whole after every change.
#pragma once

#include <memory>
#include <utility>

#include "kit/configuration/lazy_record.hpp"
#include "kit/configuration/persistor.hpp"

namespace kit::configuration {

// Each half of the host store is one: it says how its file is loaded, and may prepare the
// record before a save.
template <class Data>
class FileRecord {
 public:
  virtual ~FileRecord() = default;
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;

  // Runs `read` on the loaded record under the shared lock.
  template <class F>
  auto Read(F&& read) {
    return record_.Read(std::forward<F>(read));
  }

  // Applies the change, then saves the whole record; a save error goes to the handler.
  template <class F>
  void Write(F&& change) {
    record_.Write([&](Data& data) {
      std::forward<F>(change)(data);
      if (auto saved = save(data); !saved) onError_(saved.error());
    });
  }

  void EnsureLoaded() { record_.EnsureLoaded(); }

 protected:
  FileRecord(std::shared_ptr<Persistor> persistor, ErrorHandler onError, Data initial)
      : persistor_(std::move(persistor)),
        onError_(std::move(onError)),
        record_([this](Data& data) { load(data); }, std::move(initial)) {}

  // Fills the record from the file on the first operation; errors go to onError_.
  virtual void load(Data& data) = 0;
  virtual support::Status save(Data& data) { return persistor_->Save(data); }

  std::shared_ptr<Persistor> persistor_;
  ErrorHandler onError_;

 private:
  LazyRecord<Data> record_;
};

}  // namespace kit::configuration

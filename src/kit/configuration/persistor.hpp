// A record kept in one JSON file: read whole, written whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace kit::configuration {

// Receives every load and save error of a store; the store carries on with what it has.
using ErrorHandler = std::function<void(const support::Error&)>;

// One reading of a file: its bytes and, where the persistor can tell, which version of the file
// they came from.
struct Reading {
  std::string bytes;
  std::optional<support::FileStamp> stamp;
};

class Persistor {
 public:
  virtual ~Persistor() = default;

  // Whether the file is there now.
  virtual bool Exists() = 0;
  // The file's bytes; a read error comes back unchanged (Error::code tells a missing file,
  // ENOENT, from a forbidden one, EACCES or EPERM).
  virtual support::Expected<std::string> Read() = 0;
  // Read with the file's stamp; this default reads without one.
  virtual support::Expected<Reading> ReadStamped();
  // Replaces the file's content with the bytes in one piece.
  virtual support::Status Write(std::string_view bytes) = 0;
  // Keeps bytes that are about to be replaced beside the file, where the user can find them,
  // beside the copies kept before. A persistor with no such place refuses.
  virtual support::Status KeepAside(std::string_view bytes);

  // Fills the target from the file: the read error unchanged, else the JSON reader's error.
  template <class R>
  support::Status Load(R& target) {
    auto bytes = Read();
    if (!bytes) return std::unexpected(bytes.error());
    return support::json::DecodeInto(*bytes, target, support::json::MemoryBound::None);  // the user's own file
  }

  // Writes the record as JSON indented by two blanks, keys in field order, no final newline.
  template <class R>
  support::Status Save(const R& source) {
    return Write(support::json::Encode(source, support::json::WriteOptions{.indent = true}));
  }
};

// A Persistor over one file on disk. Writing goes through a temporary file renamed over the
// target, so the file is never left half-written (see support::WriteFileAtomic for the owner,
// the mode and a folder that refuses); a new file gets mode 0600 and, when the file is missing,
// its folder and the folder's missing parents are created with mode 0700. A path that is not a
// regular file is refused when read (support::ReadRegularFile), never waited on.
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string filePath) : filePath_(std::move(filePath)) {}

  bool Exists() override;
  support::Expected<std::string> Read() override;  // ReadStamped's bytes
  support::Expected<Reading> ReadStamped() override;
  support::Status Write(std::string_view bytes) override;
  // "<file>.corrupt", mode 0600, with the file's owner and group. It never replaces an earlier
  // copy: the earlier ones move to "<file>.corrupt.1" and "<file>.corrupt.2", and only a copy
  // older than those three goes.
  support::Status KeepAside(std::string_view bytes) override;

  const std::string& FilePath() const { return filePath_; }

 private:
  std::string filePath_;
};

}  // namespace kit::configuration

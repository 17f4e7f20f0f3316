/*
 * Writes one archive entry's bytes into a file, one entry after another on the same worker. Begin
 * resets the per-entry state, Feed takes the entry's raw bytes as they are read, and Finish checks
 * the result and hands the file to FolderSync. Stored bytes go straight to Output, streamed
 * deflate passes through zlib and the out_ buffer, and small deflated entries collect in in_ and
 * are inflated in one libdeflate call at Finish. Output keeps the running size and CRC that Finish
 * compares with the entry's record.
 */
#include "plugin/archive/unzip_fill.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace plugin::archive::detail {

// The worker's decoders, made once per worker and reset for each entry.
struct FileFill::Decoders {
  // A worker's raw inflate stream, reset for each entry.
  class Inflater {
   public:
    Inflater() {
      // A negative window size selects raw deflate, with no zlib header or trailer; a failed setup
      // is reported as bad_alloc.
      if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& get() { return stream_; }

   private:
    z_stream stream_{};
  };

  // A worker's whole-buffer inflater.
  class WholeInflater {
   public:
    WholeInflater() : decompressor_(libdeflate_alloc_decompressor()) {
      if (decompressor_ == nullptr) throw std::bad_alloc();
    }
    ~WholeInflater() { libdeflate_free_decompressor(decompressor_); }
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    libdeflate_decompressor* get() const { return decompressor_; }

   private:
    libdeflate_decompressor* decompressor_;
  };

  Inflater inflater;
  WholeInflater whole;
};

// Both buffers hold kWholeBytes: in_ takes a whole small entry's compressed bytes, and out_ takes
// either its whole inflated output or one pass of the streaming inflater.
FileFill::FileFill(FolderSync& sync)
    : decoders_(std::make_unique<Decoders>()), sync_(sync), in_(new char[kWholeBytes]), out_(new char[kWholeBytes]) {}

FileFill::~FileFill() = default;

// Must come before any Feed. Resetting the inflater keeps its allocated state for the next entry
// instead of making a new one.
void FileFill::Begin(const Entry& entry, support::UniqueFd file, Coding coding) {
  entry_ = &entry;
  file_ = std::move(file);
  coding_ = coding;
  total_ = 0;
  // crc32 with a null buffer returns the starting value of a sum.
  crc_ = crc32(0L, Z_NULL, 0);
  fed_ = false;
  ended_ = false;
  inLength_ = 0;
  if (coding_ == Coding::Inflate) inflateReset(&decoders_->inflater.get());
}

support::Status FileFill::Feed(const char* data, std::size_t length) {
  // Finish uses this to accept an empty deflated entry that never started a stream.
  fed_ = fed_ || length > 0;
  if (coding_ == Coding::Copy) return Output(data, length);
  if (coding_ == Coding::InflateWhole) {
    // The reader chose this coding from the recorded compressed size, which libzip holds it to.
    if (length > kWholeBytes - inLength_) return support::Fail(Quoted() + " is longer than recorded");
    std::memcpy(in_.get() + inLength_, data, length);
    inLength_ += length;
    return {};
  }
  if (ended_) return {};  // bytes after the end of the stream are no part of the file
  z_stream& stream = decoders_->inflater.get();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  int code = Z_OK;
  // There is one pass for each filled out_. For example, 600 KiB of output from one input chunk
  // takes three passes: the first two end with avail_out at zero, so the loop runs again.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(out_.get());
    stream.avail_out = static_cast<uInt>(kWholeBytes);
    code = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible, not that the data is corrupt, so it is
    // let through.
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      return support::Fail(Quoted() + " holds corrupt data");
    }
    const std::size_t produced = kWholeBytes - stream.avail_out;
    if (auto written = Output(out_.get(), produced); !written) return written;
    if (code == Z_BUF_ERROR && produced == 0) break;  // wants more input
  } while (code != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
  // After the end, later Feed calls drop their bytes, and Finish knows the stream is complete.
  ended_ = code == Z_STREAM_END;
  return {};
}

support::Status FileFill::Finish() {
  if (coding_ == Coding::InflateWhole) {
    // Room for the recorded size only: more bytes are refused as the stream would refuse them.
    std::size_t produced = 0;
    // The output room is the recorded size, so for this coding that size must fit in the
    // kWholeBytes buffer.
    const auto result = libdeflate_deflate_decompress(decoders_->whole.get(), in_.get(), inLength_, out_.get(),
                                                      static_cast<std::size_t>(entry_->size), &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return support::Fail(Quoted() + " is longer than recorded");
    if (result != LIBDEFLATE_SUCCESS) return support::Fail(Quoted() + " holds corrupt data");
    if (auto written = Output(out_.get(), produced); !written) return written;
  }
  // A deflated entry that got bytes but never reached its end is truncated even if the counts
  // match. An entry fed nothing skips this check and is judged by size alone.
  if (coding_ == Coding::Inflate && fed_ && !ended_) return support::Fail(Quoted() + " is shorter than recorded");
  if (total_ != entry_->size) return support::Fail(Quoted() + " is shorter than recorded");
  if (crc_ != entry_->crc) return support::Fail(Quoted() + " fails its CRC check");
  // Written back from now on, in the background, its sync has little left to wait for.
  (void)::sync_file_range(file_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // The descriptor passes to the sync together with the entry's path relative to the folder.
  return sync_.AddFile(std::move(file_), std::string(BelowFolder(*entry_)));
}

void FileFill::Abandon() { file_.Reset(); }

std::string FileFill::Quoted() const { return "archive entry \"" + entry_->name + "\""; }

support::Status FileFill::Output(const char* data, std::size_t length) {
  total_ += length;
  // This is checked before writing, so bytes beyond the recorded size never reach the file.
  if (total_ > entry_->size) return support::Fail(Quoted() + " is longer than recorded");
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
  // write may take fewer bytes than asked, so the loop advances by what it took. EINTR retries
  // without advancing.
  while (length > 0) {
    const ssize_t written = ::write(file_.Get(), data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return support::FailOs("write " + entry_->name, errno);
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace plugin::archive::detail

/*
 * Builds a deterministic ZIP of generated Kotlin-like sources. WriteSdkArchive lays down the
 * folder chain, then spreads the aimed compressed size over the files by fixed weights and hands
 * each file's text to Writer. Writer deflates each entry itself and passes it to the tests' ZIP
 * writer, whose output sink writes straight into the open file. It counts entries and unpacked
 * bytes as it goes. Finish must come last: it closes the ZIP, flushes the file and reports the
 * archive's size as the ZIP writer's final offset.
 */
#include "sdk_archive_maker.hpp"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/zip_builder.hpp"

namespace sdkgen_bench {
namespace {

constexpr double kDeflateRatio = 0.755;  // measured for this alphabet at the default level

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The archive's entries, written through the tests' ZIP writer as they are made.
class Writer {
 public:
  // file_ is declared before zip_, so the file is already open when the ZIP writer is built and
  // may call Out.
  explicit Writer(const std::string& path)
      : file_(std::fopen(path.c_str(), "wb")), path_(path), zip_([this](const std::string& bytes) { Out(bytes); }) {
    if (!file_) throw std::runtime_error("cannot create " + path);
  }

  void Directory(const std::string& name) {
    auto entry = testsupport::ZipEntry::Directory(name, 040755);
    entry.dosAttributes = 0x10;
    Add(entry, 0);
  }

  void File(const std::string& name, const std::string& content) {
    z_stream stream{};
    // Window bits of -15 give a raw deflate stream with no zlib header or trailer, the form a
    // method-8 ZIP entry holds.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    // deflateBound sizes the buffer so that one Z_FINISH call can finish the whole input; the
    // buffer is then cut to total_out.
    std::string packed(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int done = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    // The stream is freed before the result is checked, so a failed deflate still releases zlib's
    // state.
    deflateEnd(&stream);
    if (done != Z_STREAM_END) throw std::runtime_error("deflate");
    testsupport::ZipEntry entry;
    entry.name = name;
    entry.data = std::move(packed);
    entry.method = 8;
    entry.size = static_cast<std::uint32_t>(content.size());
    // The CRC covers the unpacked text; crc32(0, Z_NULL, 0) yields the starting value.
    entry.crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    Add(entry, content.size());
  }

  ArchiveFacts Finish() {
    // The ZIP is finished before the flush, so anything it still writes through Out reaches the
    // file first.
    zip_.Finish();
    if (std::fflush(file_.get()) != 0) throw std::runtime_error("cannot write " + path_);
    facts_.archiveBytes = zip_.Offset();
    return facts_;
  }

 private:
  // Folders pass 0 unpacked bytes, so unpackedBytes sums file contents only, while entries counts
  // both kinds.
  void Add(const testsupport::ZipEntry& entry, std::uint64_t unpacked) {
    zip_.Add(entry);
    ++facts_.entries;
    facts_.unpackedBytes += unpacked;
  }

  void Out(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      throw std::runtime_error("cannot write " + path_);
    }
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  testsupport::ZipWriter zip_;
  ArchiveFacts facts_;
};

// Lines of characters drawn from 64 with a fixed generator: about six bits of information per
// byte, so deflate finds few matches and codes literals, as it mostly does for varied sources.
std::string Content(std::uint64_t& state, std::size_t size) {
  // Holds 64 characters plus the terminating null; (state >> 32) & 63 always indexes one of the
  // 64.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _";
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Three xorshift steps advance state. Because state is shared by reference, each file
    // continues the sequence where the last one stopped, so the files differ but every run gives
    // the same archive.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Every 80th byte is a line break, which gives lines of 79 characters.
    text[i] = i % 80 == 79 ? '\n' : kAlphabet[(state >> 32) & 63];
  }
  return text;
}

}  // namespace

ArchiveFacts WriteSdkArchive(const std::string& path, const ArchiveShape& shape) {
  Writer writer(path);
  const std::string root = shape.sdkName + "/";
  const std::string sources = root + "src/main/kotlin/com/example/" + shape.sdkName + "/";
  writer.Directory(root);
  writer.Directory(root + "src/");
  writer.Directory(root + "src/main/");
  writer.Directory(root + "src/main/kotlin/");
  writer.Directory(root + "src/main/kotlin/com/");
  writer.Directory(root + "src/main/kotlin/com/example/");
  writer.Directory(sources);
  for (int folder = 0; folder < shape.folders; ++folder) writer.Directory(sources + "p" + std::to_string(folder) + "/");

  // Sizes spread over a factor of ten, scaled to the raw size that deflates to the aim.
  std::vector<double> weights(static_cast<std::size_t>(shape.files));
  double total = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // Weights run from 1.0 to 10.99. For example, i = 0 gives 1.0, and i = 1 gives 2654435761 %
    // 1000 = 761, so 8.61.
    weights[i] = 1.0 + static_cast<double>((i * 2654435761u) % 1000) / 100.0;
    total += weights[i];
  }
  // The raw total is the aim divided by the measured ratio. The default 150 MiB (157286400 bytes)
  // calls for about 208.3 million raw bytes.
  const double raw = static_cast<double>(shape.compressedBytes) / kDeflateRatio;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // Each size is cut down to a whole byte, so the raw bytes add up to slightly less than raw.
    const auto size = static_cast<std::size_t>(raw * weights[i] / total);
    // File i goes into folder i % folders, dealing the files round-robin across the p folders.
    const std::string name = sources + "p" + std::to_string(static_cast<int>(i) % shape.folders) + "/File" +
                             std::to_string(i) + ".kt";
    writer.File(name, Content(state, size));
  }
  return writer.Finish();
}

}  // namespace sdkgen_bench

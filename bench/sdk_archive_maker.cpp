#include "sdk_archive_maker.hpp"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sdkgen_bench {
namespace {

constexpr double kDeflateRatio = 0.755;  // measured for this alphabet at the default level

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class Writer {
 public:
  explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (!file_) throw std::runtime_error("cannot create " + path);
  }

  void Directory(const std::string& name) { Entry(name, "", "", 0, 040755u << 16 | 0x10); }

  void File(const std::string& name, const std::string& content) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    std::string packed(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int done = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (done != Z_STREAM_END) throw std::runtime_error("deflate");
    Entry(name, content, packed, 8, 0100644u << 16);
  }

  ArchiveFacts Finish() {
    const auto centralOffset = static_cast<std::uint32_t>(offset_);
    std::string end = central_;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(facts_.entries));
    put16(end, static_cast<std::uint32_t>(facts_.entries));
    put32(end, static_cast<std::uint32_t>(central_.size()));
    put32(end, centralOffset);
    put16(end, 0);
    Out(end);
    if (std::fflush(file_.get()) != 0) throw std::runtime_error("cannot write " + path_);
    facts_.archiveBytes = offset_;
    return facts_;
  }

 private:
  void Entry(const std::string& name, const std::string& content, const std::string& packed, std::uint32_t method,
             std::uint32_t attributes) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto header = [&](std::string& out, bool centralRecord) {
      put32(out, centralRecord ? 0x02014b50 : 0x04034b50);
      if (centralRecord) put16(out, 3u << 8 | 20);  // made on Unix
      put16(out, 20);
      put16(out, 0);
      put16(out, method);
      put16(out, 0);
      put16(out, 0x5A21);  // 2025-01-01
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(packed.size()));
      put32(out, static_cast<std::uint32_t>(content.size()));
      put16(out, static_cast<std::uint32_t>(name.size()));
      put16(out, 0);
      if (centralRecord) {
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, attributes);
        put32(out, static_cast<std::uint32_t>(offset_));
      }
      out += name;
    };
    header(central_, true);
    std::string local;
    header(local, false);
    Out(local);
    Out(packed);
    ++facts_.entries;
    facts_.unpackedBytes += content.size();
  }

  void Out(const std::string& bytes) {
    if (offset_ + bytes.size() > 0xFFFFFFF0ull) throw std::runtime_error("archive too large for this maker");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      throw std::runtime_error("cannot write " + path_);
    }
    offset_ += bytes.size();
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  std::string central_;
  std::uint64_t offset_ = 0;
  ArchiveFacts facts_;
};

// Lines of characters drawn from 64 with a fixed generator: about six bits of information per
// byte, so deflate finds few matches and codes literals, as it mostly does for varied sources.
std::string Content(std::uint64_t& state, std::size_t size) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _";
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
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
    weights[i] = 1.0 + static_cast<double>((i * 2654435761u) % 1000) / 100.0;
    total += weights[i];
  }
  const double raw = static_cast<double>(shape.compressedBytes) / kDeflateRatio;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const auto size = static_cast<std::size_t>(raw * weights[i] / total);
    const std::string name = sources + "p" + std::to_string(static_cast<int>(i) % shape.folders) + "/File" +
                             std::to_string(i) + ".kt";
    writer.File(name, Content(state, size));
  }
  return writer.Finish();
}

}  // namespace sdkgen_bench

#include "plugin/resources/resources.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "plugin/resources/embedded.hpp"
#include "support/format.hpp"
#include "support/shown_text.hpp"

namespace plugin::resources {
namespace {

// Owns an inflate stream set up for gzip, released on every path.
class GzipInflater {
 public:
  GzipInflater() { ok_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }
  ~GzipInflater() {
    if (ok_) inflateEnd(&stream_);
  }
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

std::string ZlibText(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  switch (code) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_DATA_ERROR: return "corrupt input";
    default: return "decompression failed";
  }
}

// Owns a libdeflate decompressor.
struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// No deflate stream expands by more than this factor (a 258-byte match in two bits).
constexpr std::size_t kMaxExpansion = 1032;

// The size a member's trailer declares (ISIZE: the last four bytes, little-endian, modulo 2^32).
std::size_t TrailerSize(std::string_view member) {
  if (member.size() < 4) return 0;
  std::size_t size = 0;
  for (std::size_t i = 1; i <= 4; ++i) size = (size << 8) | static_cast<unsigned char>(member[member.size() - i]);
  return size;
}

// Inflates every member whole, straight into the result, with libdeflate. The last trailer's
// ISIZE sizes the output, which is exact for the one member the built-in catalogues have;
// an earlier member of another size grows the buffer. nullopt for any stream libdeflate refuses.
std::optional<std::string> InflateWhole(std::string_view compressed) {
  const Decompressor decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  std::string out;
  std::size_t guess = TrailerSize(compressed);
  while (!compressed.empty()) {
    const std::size_t limit = compressed.size() * kMaxExpansion;
    std::size_t room = std::clamp<std::size_t>(guess, 64, limit);
    const std::size_t start = out.size();
    std::size_t used = 0;
    std::size_t written = 0;
    for (;;) {
      libdeflate_result result = LIBDEFLATE_BAD_DATA;
      // libdeflate writes straight into the string, which is never filled with zeros first.
      out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        result = libdeflate_gzip_decompress_ex(decompressor.get(), compressed.data(), compressed.size(),
                                               data + start, room, &used, &written);
        return start + (result == LIBDEFLATE_SUCCESS ? written : 0);
      });
      if (result == LIBDEFLATE_SUCCESS) break;
      if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) return std::nullopt;
      room = std::min(room * 2, limit);
    }
    compressed.remove_prefix(used);
  }
  return out;
}

// zlib's stream reader: slower, but it names what is wrong with a broken stream ("unexpected
// EOF", "incorrect header check", ...).
support::Expected<std::string> InflateStream(std::string_view name, std::string_view compressed) {
  const auto fail = [&](const std::string& why) {
    return support::Fail(support::Sprintf("Read %q: %v", name, why));
  };
  GzipInflater inflater;
  if (!inflater.ok()) return fail("out of memory");
  z_stream& zs = inflater.stream();
  // zlib does not write through next_in; the cast only satisfies its C signature.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());

  std::string out;
  char chunk[16384];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) return out;
      // Another gzip member follows; gzip readers concatenate them.
      if (inflateReset(&zs) != Z_OK) return fail("decompression failed");
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return fail("unexpected EOF");
    return fail(ZlibText(zs, rc));
  }
}

}  // namespace

support::Expected<std::string> Gunzip(std::string_view name, std::string_view compressed) {
  if (compressed.empty()) return support::Fail(support::Sprintf("Read %q: %v", name, "EOF"));
  if (auto whole = InflateWhole(compressed)) return std::move(*whole);
  // libdeflate says only that the stream is bad; zlib's stream reader says how.
  return InflateStream(name, compressed);
}

support::Expected<std::string> Asset(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    if (asset.name != key) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(asset.bytes), asset.size);
    auto data = Gunzip(asset.name, bytes);
    if (!data) return support::Fail(support::Sprintf("Asset %s can't read by error: %v", name, data.error().message));
    return data;
  }
  // The name holds the locale of the user's settings file, which reaches the terminal in this text.
  return support::Fail(support::Sprintf("Asset %s not found", support::ShownText(name)));
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) names.emplace_back(kEmbeddedAssets[i].name);
  return names;
}

}  // namespace plugin::resources

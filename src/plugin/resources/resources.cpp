#include "plugin/resources/resources.hpp"

#include <zlib.h>

#include <algorithm>

#include "plugin/resources/embedded.hpp"
#include "support/format.hpp"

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

}  // namespace

support::Expected<std::string> Gunzip(std::string_view name, std::string_view compressed) {
  const auto fail = [&](const std::string& why) {
    return support::Fail(support::Sprintf("Read %q: %v", name, why));
  };
  if (compressed.empty()) return fail("EOF");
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
  return support::Fail(support::Sprintf("Asset %s not found", name));
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) names.emplace_back(kEmbeddedAssets[i].name);
  return names;
}

}  // namespace plugin::resources

// The compressed catalogues that the build embeds (generated at build time).
#pragma once

#include <cstddef>
#include <string_view>

namespace plugin::resources {

struct EmbeddedAsset {
  std::string_view name;       // "plugin/i18n/resources/<locale>.all.json"
  const unsigned char* bytes;  // gzip stream (RFC 1952), read-only data of the executable
  std::size_t size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace plugin::resources

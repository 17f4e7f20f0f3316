// A quick look through a definition's text for references to other documents, before any parse:
// a definition without them is sent as it is, at no cost beyond one pass over its bytes.
#pragma once

#include <string_view>

namespace plugin::definition {

// Candidates: a `$ref` key (quoted or plain) whose value does not begin with "#". Absolute
// http(s) URLs count only when `absoluteUrlsCount` (a definition fetched from a URL may name its
// own origin that way). May say yes wrongly (the text "$ref" in a description), never no wrongly
// for a reference written as JSON or YAML write them.
class RefScanner {
 public:
  explicit RefScanner(bool absoluteUrlsCount) : absoluteUrlsCount_(absoluteUrlsCount) {}

  // How many bytes at the end of a chunk the next chunk must repeat, so that a reference cut
  // between two chunks is seen whole in the second.
  static constexpr std::size_t kOverlap = 256;

  // Whether `chunk` holds a candidate. When `last` is false, a reference that starts within the
  // final kOverlap bytes is left for the next chunk.
  bool Scan(std::string_view chunk, bool last) const;

 private:
  bool absoluteUrlsCount_;
};

}  // namespace plugin::definition

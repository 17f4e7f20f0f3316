// The documents of a definition fetched from this machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/definition/document_source.hpp"
#include "support/error.hpp"

namespace plugin::definition {

// How many requests the documents of one fetched definition may take, redirects included.
inline constexpr std::size_t kSameOriginRequestLimit = 10000;
// How many redirects one document may take.
inline constexpr int kSameOriginRedirectLimit = 10;

// A definition fetched from this machine: references are fetched from the root's origin only,
// without credentials; `file:` is refused, and so is a loopback URL of another origin (the service
// cannot reach it and this run does not fetch it). A redirect is followed only within the origin.
// A reference's fragment begins at its first "#", as in any URL.
class SameOriginSource final : public DocumentSource {
 public:
  explicit SameOriginSource(const std::string& rootUrl, std::size_t requestLimit = kSameOriginRequestLimit);
  support::Expected<std::optional<Located>> Locate(const DocumentName& from, std::string_view reference) override;
  // A document that answers 404 or 410 is an error whose code is ENOENT.
  support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) override;

 private:
  std::string rootUrl_;
  std::size_t requestLimit_;
  std::size_t requests_ = 0;
};

}  // namespace plugin::definition

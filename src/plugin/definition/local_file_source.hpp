// The documents of a split definition on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "plugin/definition/document_source.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace plugin::definition {

// openat2(2) of `path` beneath the folder `folder` with these open and resolve flags: a
// descriptor, or -1 with errno set.
using Openat2Function =
    std::function<int(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve)>;

// The kernel's openat2.
int SystemOpenat2(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve);

// Local files: a reference names a regular file inside the root document's folder or the working
// directory's tree (symbolic links resolved), through no hidden folder; a hidden file is read only
// when it is a JSON or YAML document by its name (".well-known_openid.json"). `rootFolder` empty:
// the root is no regular file and its references resolve against the working directory alone.
//
// Read holds the file to those trees when it opens it: the kernel resolves the path beneath the
// tree's folder (openat2), or, where the kernel lacks openat2 or forbids it, a walk resolves it
// one name at a time. Links within a tree are followed; a link that leads out of it, or that is
// absolute, is refused.
class LocalFileSource final : public DocumentSource {
 public:
  explicit LocalFileSource(const std::string& rootFolder, Openat2Function openat2 = SystemOpenat2);
  support::Expected<std::optional<Located>> Locate(const DocumentName& from, std::string_view reference) override;
  support::Expected<std::string> Read(const DocumentName& name, std::size_t limit) override;

 private:
  struct Tree {
    std::string path;      // real path
    support::UniqueFd fd;  // the folder, opened once (O_PATH)
  };
  support::Expected<support::UniqueFd> OpenBeneath(const Tree& tree, const std::string& below,
                                                   const std::string& shown);
  std::string Outside(const std::string& real) const;
  // The real path of `written`, or "" with `error` set; folders resolved once each.
  std::string RealPathOf(const std::string& written, int* error);

  std::vector<Tree> trees_;
  std::string rootTree_;  // real path of the root document's folder, else of the working directory
  Openat2Function openat2_;
  std::unordered_map<std::string, std::string> realFolders_;  // as written -> real path, "" if none
  bool walkOnly_ = false;  // openat2 cannot serve here (missing, forbidden, no /proc): the walk does
};

}  // namespace plugin::definition

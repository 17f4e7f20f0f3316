#pragma once
// The SDK archive's contents, generated from a valid definition for one platform.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/sdk_service/document.hpp"

namespace devservice {

struct GeneratedFile {
  std::string path;  // inside the archive: "<SDK name>/..."
  std::string content;
};

// The platform names the service accepts: "android", "ios_swift", "server_swift".
bool IsSupportedPlatform(std::string_view platform);

// Why `name` cannot name an SDK (it becomes the archive's top folder), or nothing when it can.
std::optional<std::string> SdkNameProblem(std::string_view name);

// The files of the SDK, in archive order, or the reasons generation failed (such as two schemas
// that become the same type name, or a file name too long for an archive entry).
std::expected<std::vector<GeneratedFile>, std::vector<std::string>> GenerateSdk(const Json& document,
                                                                                std::string_view sdkName,
                                                                                std::string_view platform);

}  // namespace devservice

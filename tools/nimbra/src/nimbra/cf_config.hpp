#pragma once
// The Cloud Foundry client's configuration file (format version 3), as the host writes it at login.

#include <expected>
#include <filesystem>
#include <string>

namespace nimbra {

struct Session {
  std::string target;  // the API endpoint
  std::string apiVersion;
  std::string authorizationEndpoint;
  std::string uaaEndpoint;
  std::string accessToken;  // token type, one blank, token
  std::string refreshToken;
  std::string orgGuid;
  std::string orgName;
  std::string spaceGuid;
  std::string spaceName;
  bool spaceAllowsSsh = false;
};

// The file's text: every key in the format's order, indented by two blanks. Settings of `previous`
// (the file's current text, if any) that a login does not decide (trace, colour, locale, plugin
// repositories, ...) are kept.
std::string RenderCloudFoundryConfig(const Session& session, const std::string& previous);

// Writes the file with mode 0600 (it holds the tokens), creating its folder with mode 0700.
std::expected<void, std::string> SaveCloudFoundryConfig(const std::filesystem::path& file, const Session& session);

}  // namespace nimbra

#pragma once
// The platform that the stand-in Cloud Foundry API and token service serve, read from a JSON
// file describing users, organisations, spaces and apps.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devservice {

struct User {
  std::string guid;
  std::string username;
  std::string email;
  std::string password;
};

struct App {
  std::string guid;
  std::string name;
  std::string state;  // "STARTED", "STOPPED", ...
  std::string buildpack;
  std::string detectedBuildpack;
  std::string route;  // the app's route is <apps base>/<route>
  std::int64_t memory = 256;
  std::int64_t instances = 1;
  std::int64_t diskQuota = 1024;
  nlohmann::ordered_json environment = nlohmann::ordered_json::object();  // user-provided variables
  std::string definitionPath;         // where on its route the app serves a definition ("" for none)
  std::string definitionText;         // what it serves there
  std::string definitionContentType;
};

struct Space {
  std::string guid;
  std::string name;
  bool allowSsh = true;
  std::vector<std::string> members;  // user GUIDs
  std::vector<App> apps;
};

struct Organization {
  std::string guid;
  std::string name;
  std::vector<std::string> members;  // user GUIDs
  std::vector<Space> spaces;
};

struct Platform {
  std::vector<User> users;
  std::vector<Organization> organizations;

  const User* UserByName(const std::string& username) const;
  const User* UserByGuid(const std::string& guid) const;
  // The space with this GUID, and its organisation.
  std::pair<const Organization*, const Space*> SpaceByGuid(const std::string& guid) const;
  std::pair<const Space*, const App*> AppByGuid(const std::string& guid) const;
  const App* AppByRoute(const std::string& route) const;
};

// Definition files named by apps are read relative to the platform file's folder. Users are named
// in "members" by user name; missing GUIDs are derived from the names.
std::expected<Platform, std::string> LoadPlatform(const std::filesystem::path& file);

bool IsMember(const std::vector<std::string>& members, const std::string& userGuid);

}  // namespace devservice

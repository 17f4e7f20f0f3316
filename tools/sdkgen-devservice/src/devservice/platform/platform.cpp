/*
 * Reads the platform JSON file into a tree of users, organisations, spaces and apps, and answers
 * lookups over that tree. LoadPlatform parses the text and hands it to a Loader. The Loader reads
 * users first, so that member lists can turn user names into GUIDs, then builds the nested
 * organisations, spaces and apps, filling in default GUIDs, states, sizes and routes. Any shape
 * error throws LoadError; LoadPlatform turns that, and JSON parse errors, into a message prefixed
 * with the file path. The lookup methods walk the tree linearly and return pointers into it or
 * null.
 */
#include "devservice/platform/platform.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "support/ascii.hpp"

namespace devservice {
namespace {

using Json = nlohmann::ordered_json;

struct LoadError {
  std::string message;
};

// Missing and null keys give the fallback and any other non-string throws, so an empty string in
// the file looks the same as a missing value to callers that test empty().
std::string checkedText(const Json& object, const char* key, const std::string& fallback = "") {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_string()) throw LoadError{std::string("\"") + key + "\" must be a string"};
  return found->get<std::string>();
}

std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_number_integer()) throw LoadError{std::string("\"") + key + "\" must be an integer"};
  return found->get<std::int64_t>();
}

// Missing or null lists yield a shared static empty array, so callers can iterate without checks;
// the returned reference points either into object or at that static.
const Json& list(const Json& object, const char* key) {
  static const Json empty = Json::array();
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return empty;
  if (!found->is_array()) throw LoadError{std::string("\"") + key + "\" must be an array"};
  return *found;
}

// Letters are lowercased and every non-alphanumeric character becomes a hyphen, e.g. ("space",
// "Acme-Dev Team") gives space-acme-dev-team.
std::string derivedGuid(const std::string& kind, const std::string& name) {
  std::string guid = kind + "-";
  for (char c : name) guid += support::IsAsciiAlnum(c) ? support::AsciiLower(c) : '-';
  return guid;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError{"cannot read " + path.string()};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class Loader {
 public:
  explicit Loader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Platform Load(const Json& root) {
    if (!root.is_object()) throw LoadError{"the platform file must hold a JSON object"};
    Platform platform;
    for (const auto& entry : list(root, "users")) {
      User user{checkedText(entry, "guid"), checkedText(entry, "username"), checkedText(entry, "email"), checkedText(entry, "password")};
      // Users are read before organisations because members() resolves names against the list that
      // users_ points to below.
      if (user.username.empty() || user.password.empty()) throw LoadError{"every user needs a username and a password"};
      if (user.guid.empty()) user.guid = derivedGuid("user", user.username);
      if (user.email.empty()) user.email = user.username;
      platform.users.push_back(std::move(user));
    }
    // users_ points into platform.users and is used only while Load runs, after every user has
    // been added.
    users_ = &platform.users;
    for (const auto& entry : list(root, "organizations")) {
      // Braced initialisation runs members(entry) before the name check, so an unknown member is
      // reported even for an organisation without a name.
      Organization org{checkedText(entry, "guid"), checkedText(entry, "name"), members(entry), {}};
      if (org.name.empty()) throw LoadError{"every organization needs a name"};
      if (org.guid.empty()) org.guid = derivedGuid("org", org.name);
      for (const auto& spaceEntry : list(entry, "spaces")) org.spaces.push_back(space(spaceEntry, org.name));
      platform.organizations.push_back(std::move(org));
    }
    return platform;
  }

 private:
  // Each name must match a username exactly; the result holds that user's GUID and keeps file
  // order and any duplicates.
  std::vector<std::string> members(const Json& entry) {
    std::vector<std::string> result;
    for (const auto& name : list(entry, "members")) {
      if (!name.is_string()) throw LoadError{"\"members\" must list user names"};
      const auto& wanted = name.get_ref<const std::string&>();
      auto user = std::find_if(users_->begin(), users_->end(), [&](const User& u) { return u.username == wanted; });
      if (user == users_->end()) throw LoadError{"unknown member " + name.get<std::string>()};
      result.push_back(user->guid);
    }
    return result;
  }

  Space space(const Json& entry, const std::string& orgName) {
    // allowSsh starts true and changes only when allow_ssh is a boolean; any other value is
    // ignored rather than rejected.
    Space result{checkedText(entry, "guid"), checkedText(entry, "name"), true, members(entry), {}};
    if (result.name.empty()) throw LoadError{"every space needs a name"};
    // Space GUIDs include the organisation name, so spaces with the same name in different
    // organisations get different GUIDs.
    if (result.guid.empty()) result.guid = derivedGuid("space", orgName + "-" + result.name);
    if (auto ssh = entry.find("allow_ssh"); ssh != entry.end() && ssh->is_boolean()) result.allowSsh = ssh->get<bool>();
    for (const auto& appEntry : list(entry, "apps")) result.apps.push_back(app(appEntry, orgName + "-" + result.name));
    return result;
  }

  App app(const Json& entry, const std::string& scope) {
    App result;
    result.name = checkedText(entry, "name");
    if (result.name.empty()) throw LoadError{"every app needs a name"};
    // The derived GUID combines the organisation, space and app names, e.g. scope "acme-dev" and
    // app "orders" give app-acme-dev-orders.
    result.guid = checkedText(entry, "guid", derivedGuid("app", scope + "-" + result.name));
    result.state = checkedText(entry, "state", "STARTED");
    result.buildpack = checkedText(entry, "buildpack");
    result.detectedBuildpack = checkedText(entry, "detected_buildpack");
    // The route defaults to the app name and must be unique across the whole platform, because
    // routes_ lives in the Loader for the entire load.
    result.route = checkedText(entry, "route", result.name);
    if (!routes_.insert(result.route).second) throw LoadError{"two apps share the route " + result.route};
    // Uniqueness is checked before the characters, so a bad route that repeats an earlier one is
    // reported as shared.
    for (char c : result.route) {
      if (!support::IsAsciiAlnum(c) && c != '-' && c != '_' && c != '.') {
        throw LoadError{"the route " + result.route + " may hold only letters, digits, \"-\", \"_\" and \".\""};
      }
    }
    result.memory = integer(entry, "memory", 256);
    result.instances = integer(entry, "instances", 1);
    result.diskQuota = integer(entry, "disk_quota", 1024);
    if (auto environment = entry.find("environment"); environment != entry.end() && !environment->is_null()) {
      if (!environment->is_object()) throw LoadError{"\"environment\" of " + result.name + " must be an object"};
      result.environment = *environment;
    }
    if (auto definition = entry.find("definition"); definition != entry.end() && !definition->is_null()) {
      if (!definition->is_object()) throw LoadError{"\"definition\" of " + result.name + " must be an object"};
      result.definitionPath = checkedText(*definition, "path");
      const std::string file = checkedText(*definition, "file");
      // The path must start with "/"; the file is read relative to the platform file's folder, and
      // only a .json suffix selects JSON, while anything else is served as YAML.
      if (result.definitionPath.empty() || result.definitionPath[0] != '/' || file.empty()) {
        throw LoadError{"\"definition\" of " + result.name + " needs a \"path\" beginning with \"/\" and a \"file\""};
      }
      result.definitionText = readFile(folder_ / file);
      const bool json = file.ends_with(".json");
      result.definitionContentType = json ? "application/json" : "application/yaml";
    }
    return result;
  }

  std::filesystem::path folder_;
  const std::vector<User>* users_ = nullptr;
  std::set<std::string> routes_;
};

}  // namespace

const User* Platform::UserByName(const std::string& username) const {
  auto found = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.username == username; });
  return found == users.end() ? nullptr : &*found;
}

const User* Platform::UserByGuid(const std::string& guid) const {
  auto found = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.guid == guid; });
  return found == users.end() ? nullptr : &*found;
}

// These lookups return the first match in file order; loading does not require GUIDs to be unique,
// so a repeated GUID makes later entries unreachable here.
std::pair<const Organization*, const Space*> Platform::SpaceByGuid(const std::string& guid) const {
  for (const auto& org : organizations) {
    for (const auto& space : org.spaces) {
      if (space.guid == guid) return {&org, &space};
    }
  }
  return {nullptr, nullptr};
}

std::pair<const Space*, const App*> Platform::AppByGuid(const std::string& guid) const {
  for (const auto& org : organizations) {
    for (const auto& space : org.spaces) {
      for (const auto& app : space.apps) {
        if (app.guid == guid) return {&space, &app};
      }
    }
  }
  return {nullptr, nullptr};
}

// Loading rejects repeated routes, so at most one app can match.
const App* Platform::AppByRoute(const std::string& route) const {
  for (const auto& org : organizations) {
    for (const auto& space : org.spaces) {
      for (const auto& app : space.apps) {
        if (app.route == route) return &app;
      }
    }
  }
  return nullptr;
}

std::expected<Platform, std::string> LoadPlatform(const std::filesystem::path& file) {
  try {
    const Json root = Json::parse(readFile(file));
    // The error message names the platform file even when the failure came from a definition file
    // that it refers to.
    return Loader(file.parent_path()).Load(root);
  } catch (const LoadError& error) {
    return std::unexpected(file.string() + ": " + error.message);
  } catch (const Json::exception& error) {
    return std::unexpected(file.string() + ": " + error.what());
  }
}

bool IsMember(const std::vector<std::string>& members, const std::string& userGuid) {
  return std::find(members.begin(), members.end(), userGuid) != members.end();
}

}  // namespace devservice

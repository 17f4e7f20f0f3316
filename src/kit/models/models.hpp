// The host's records of the current organisation and space, and plugin repositories.
#pragma once

#include <cstdint>
#include <string>

namespace kit::models {

struct QuotaFields {
  std::string GUID;
  std::string Name;
  std::int64_t MemoryLimitInMB = 0;
  std::int64_t InstanceMemoryLimitInMB = 0;
  std::int64_t RoutesLimit = 0;
  std::int64_t ServicesLimit = 0;
  bool NonBasicServicesAllowed = false;
  std::int64_t AppInstanceLimit = 0;
};

struct OrganizationFields {
  std::string GUID;
  std::string Name;
  QuotaFields QuotaDefinition;
};

struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
};

struct Organization {
  OrganizationFields fields;
};

struct Space {
  SpaceFields fields;
};

struct PluginRepo {
  std::string Name;
  std::string URL;
};

}  // namespace kit::models

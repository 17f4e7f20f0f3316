// The host's records of the current organisation and space, and plugin repositories, with the
// JSON form in which the host's files keep them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "support/json.hpp"

namespace kit::models {

// The members hold the quota's limits. The binding below maps them to snake_case keys such as
// memory_limit and total_routes, so member names and file keys differ.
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

// The quota nests as a whole object under the QuotaDefinition key, written with the quota
// binding's keys.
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

// Organization and Space each wrap their fields record in a single member named fields.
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

// Each Binding pairs a JSON key with a member pointer, in tuple order, and name gives the record's
// type name. Among all the bindings here, only guid is marked kOmitEmpty.
template <>
struct support::json::Binding<kit::models::QuotaFields> {
  using R = kit::models::QuotaFields;
  static constexpr std::string_view name = "QuotaFields";
  // The Cloud Foundry file's own keys. "total_reserved_route_ports" is not kept: dropped on
  // reading, absent on writing.
  static constexpr auto fields = std::tuple{
      Field{"guid", &R::GUID, kOmitEmpty},
      Field{"name", &R::Name},
      Field{"memory_limit", &R::MemoryLimitInMB},
      Field{"instance_memory_limit", &R::InstanceMemoryLimitInMB},
      Field{"total_routes", &R::RoutesLimit},
      Field{"total_services", &R::ServicesLimit},
      Field{"non_basic_services_allowed", &R::NonBasicServicesAllowed},
      Field{"app_instance_limit", &R::AppInstanceLimit}};
};

template <>
struct support::json::Binding<kit::models::OrganizationFields> {
  using R = kit::models::OrganizationFields;
  static constexpr std::string_view name = "OrganizationFields";
  // Unlike the quota binding, these keys spell the member names exactly.
  static constexpr auto fields = std::tuple{
      Field{"GUID", &R::GUID}, Field{"Name", &R::Name}, Field{"QuotaDefinition", &R::QuotaDefinition}};
};

template <>
struct support::json::Binding<kit::models::SpaceFields> {
  using R = kit::models::SpaceFields;
  static constexpr std::string_view name = "SpaceFields";
  // Space keys follow the same member-name rule, including the boolean AllowSSH.
  static constexpr auto fields = std::tuple{
      Field{"GUID", &R::GUID}, Field{"Name", &R::Name}, Field{"AllowSSH", &R::AllowSSH}};
};

template <>
struct support::json::Binding<kit::models::PluginRepo> {
  using R = kit::models::PluginRepo;
  static constexpr std::string_view name = "PluginRepo";
  static constexpr auto fields = std::tuple{Field{"Name", &R::Name}, Field{"URL", &R::URL}};
};

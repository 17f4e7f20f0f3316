// Records of the platform's Cloud Foundry v2 API (apps of a space, environment of an app,
// spaces of a user), with their JSON bindings. Fields are declared even where unread: their
// types decide whether a body decodes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/models/binding.hpp"

namespace plugin::models {

using AnyMap = std::map<std::string, nlohmann::json>;

// Metadata shared by every v2 resource here, from "guid", "url", "created_at" and "updated_at";
// the timestamps stay as the strings sent.
struct ResourceMetaData {
  std::string GUID;
  std::string URL;
  std::string CreatedAt;
  std::string UpdatedAt;
};

// The shape an app's "docker_credentials_json" object decodes into: just its "redacted_message"
// string.
struct DockerCredsJSON {
  std::string RedactedMessage;
};

// An app.
struct AppsEntity {
  std::string Name;
  // Bools and integers in this record start at false or 0 in a default-built record.
  bool Production = false;
  std::string SpaceGUID;
  std::string StackGUID;
  std::string Buildpack;
  std::string DetectedBuildpack;
  // Values are kept as raw nlohmann::json, so user variables of any JSON type decode.
  AnyMap EnvironmentJSON;
  // Memory, Instances and DiskQuota are signed 64-bit integers read from "memory", "instances" and
  // "disk_quota".
  std::int64_t Memory = 0;
  std::int64_t Instances = 0;
  std::int64_t DiskQuota = 0;
  std::string State;  // "STARTED", "STOPPED" or another state
  std::string Version;
  std::string Command;
  bool Console = false;
  std::string Debug;
  std::string StagingTaskID;
  std::string PackageState;
  std::string HealthCheckType;
  // Read from "health_check_timeout"; HealthCheckType reads "health_check_type".
  std::int64_t HealthCheckTimeout = 0;
  std::string StagingFailedReason;
  std::string StagingFailedDescription;
  bool Diego = false;
  std::string DockerImage;
  // Read from "package_updated_at".
  std::string PackageUpadatedAt;
  // Read from "detected_start_command".
  std::string DectedStartCommand;
  bool EnableSSH = false;
  // Decodes the nested "docker_credentials_json" object through DockerCredsJSON.
  DockerCredsJSON DockerCredentialsJSON;
  // Read from "ports" as a list of integers.
  std::vector<std::int64_t> Ports;
  std::string SpaceURL;
  std::string StackURL;
  std::string RoutesURL;
  std::string EventsURL;
  std::string ServiceBindingsURL;
  std::string RouteMappingsURL;
};

// One element of a page's "resources": "metadata" carries the app's GUID, "entity" its settings.
struct CFAppsResource {
  ResourceMetaData Metadata;
  AppsEntity Entity;
};

// One page of the apps of a space.
struct CloudFoundryAppsAPIResponse {
  // Paging counters and links come from "total_results", "total_pages", "prev_url" and "next_url";
  // a single response holds one page.
  std::int64_t TotalResults = 0;
  std::int64_t TotalPages = 0;
  std::string PrevURL;
  std::string NextURL;
  // Only this page's apps; nothing here merges further pages.
  std::vector<CFAppsResource> Resources;
};

// A space.
struct ResourceEntity {
  // The space's name; OrgGUID reads "organization_guid" and SpaceQuota reads
  // "space_quota_definition_guid".
  std::string Name;
  std::string OrgGUID;
  std::string SpaceQuota;
  bool AllowSSH = false;
  std::string OrgURL;
  std::string DevelopersURL;
  std::string ManagersURL;
  std::string AuditorsURL;
  std::string AppsURL;
  std::string RoutesURL;
  std::string DomainsURL;
  // Read from "service_instances_url".
  std::string ServiceInstanceURL;
  std::string AppEventsURL;
  std::string EventsURL;
  std::string SecurityGroupsURL;
};

// One space of GetSpaceGUIDResponse's "resources", with its GUID in Metadata.
struct CFResource {
  ResourceMetaData Metadata;
  ResourceEntity Entity;
};

// The spaces of a user.
struct GetSpaceGUIDResponse {
  // Same paging fields and keys as CloudFoundryAppsAPIResponse, over spaces instead of apps.
  std::int64_t TotalResults = 0;
  std::int64_t TotalPages = 0;
  std::string PrevURL;
  std::string NextURL;
  std::vector<CFResource> Resources;
};

// The only key bound in "staging_env_json" is "NIMBRA_REGION"; RunningEnvJSON binds the same key
// in "running_env_json".
struct StagingEnvJSON {
  std::string NimbraRegion;
};

struct RunningEnvJSON {
  std::string NimbraRegion;
};

// The credentials object of one service binding; its keys are camelCase apart from "admin_url".
struct Credentials {
  std::string ServerURL;
  std::string ClientID;
  std::string Secret;
  std::string TenantID;
  std::string AuthorizationEndpoint;
  // Read from "tokenEndpoint".
  std::string ToeknEndpoint;
  std::string AdminURL;
};

// One binding listed under a service in VCAP_SERVICES: its credentials plus label, provider, plan,
// name and tags.
struct ServiceCredentials {
  plugin::models::Credentials Credentials;
  // Read from "syslog_drain_url".
  std::string SyslogDrainURL;
  std::string Label;
  std::string Provider;
  std::string Plan;
  std::string Name;
  std::vector<std::string> Tags;
};

struct SystemEnv {
  // A std::map from each key of VCAP_SERVICES to its list of bindings, so any key decodes into its
  // own entry.
  std::map<std::string, std::vector<ServiceCredentials>> VcapServices;
};

struct Limits {
  // Read from "fds", "mem" and "disk" of VCAP_APPLICATION's "limits".
  std::int64_t FDS = 0;
  std::int64_t Mem = 0;
  std::int64_t Disk = 0;
};

struct VCAPAPP {
  plugin::models::Limits Limits;
  std::string ApplicationName;
  std::vector<std::string> ApplicationURIs;  // routes of the app; the first is used
  std::string Name;
  std::string SpaceName;
  std::string SpaceID;
  // URIs reads "uris", separate from ApplicationURIs, which reads "application_uris".
  std::vector<std::string> URIs;
  // Users is a plain string here, not a list.
  std::string Users;
  std::string Version;
  std::string ApplicationVersion;
  // ApplicationID reads "application_id"; SpaceID reads "space_id".
  std::string ApplicationID;
};

struct AppEnv {
  // Holds the "VCAP_APPLICATION" object of "application_env_json".
  VCAPAPP VCAPApplication;
};

// The environment of an app.
struct CFEnvResponse {
  // The five top-level objects of the environment body: staging and running groups, user
  // variables, "system_env_json" holding VCAP_SERVICES and "application_env_json" holding
  // VCAP_APPLICATION.
  StagingEnvJSON StagingEnv;
  RunningEnvJSON RunningEnv;
  AnyMap EnvironmentJSON;  // user-provided variables; "OPENAPI_SPEC" is read
  plugin::models::SystemEnv SystemEnv;
  AppEnv ApplicationEnv;
};

// The API's error body.
struct CFEnvErrorResponse {
  // From the body's numeric "code", text "description" and "error_code".
  std::int64_t Code = 0;
  std::string Description;
  std::string ErrorCode;
};

}  // namespace plugin::models

namespace support::json {

// Each Field pairs a JSON key with a member pointer; the JSON key, not the member name, is what
// decoding matches, and field order is encoding order.
SDKGEN_MODEL_BINDING(ResourceMetaData, Field{"guid", &R::GUID}, Field{"url", &R::URL},
                     Field{"created_at", &R::CreatedAt}, Field{"updated_at", &R::UpdatedAt});
SDKGEN_MODEL_BINDING(DockerCredsJSON, Field{"redacted_message", &R::RedactedMessage});
// Every one of the app's keys is listed, so each member of AppsEntity is read and written.
SDKGEN_MODEL_BINDING(AppsEntity, Field{"name", &R::Name}, Field{"production", &R::Production},
                     Field{"space_guid", &R::SpaceGUID}, Field{"stack_guid", &R::StackGUID},
                     Field{"buildpack", &R::Buildpack}, Field{"detected_buildpack", &R::DetectedBuildpack},
                     Field{"environment_json", &R::EnvironmentJSON}, Field{"memory", &R::Memory},
                     Field{"instances", &R::Instances}, Field{"disk_quota", &R::DiskQuota},
                     Field{"state", &R::State}, Field{"version", &R::Version}, Field{"command", &R::Command},
                     Field{"console", &R::Console}, Field{"debug", &R::Debug},
                     Field{"staging_task_id", &R::StagingTaskID}, Field{"package_state", &R::PackageState},
                     Field{"health_check_type", &R::HealthCheckType},
                     Field{"health_check_timeout", &R::HealthCheckTimeout},
                     Field{"staging_failed_reason", &R::StagingFailedReason},
                     Field{"staging_failed_description", &R::StagingFailedDescription},
                     Field{"diego", &R::Diego}, Field{"docker_image", &R::DockerImage},
                     Field{"package_updated_at", &R::PackageUpadatedAt},
                     Field{"detected_start_command", &R::DectedStartCommand}, Field{"enable_ssh", &R::EnableSSH},
                     Field{"docker_credentials_json", &R::DockerCredentialsJSON}, Field{"ports", &R::Ports},
                     Field{"space_url", &R::SpaceURL}, Field{"stack_url", &R::StackURL},
                     Field{"routes_url", &R::RoutesURL}, Field{"events_url", &R::EventsURL},
                     Field{"service_bindings_url", &R::ServiceBindingsURL},
                     Field{"route_mappings_url", &R::RouteMappingsURL});
SDKGEN_MODEL_BINDING(CFAppsResource, Field{"metadata", &R::Metadata}, Field{"entity", &R::Entity});
// Paging fields bind to the same keys as in GetSpaceGUIDResponse below.
SDKGEN_MODEL_BINDING(CloudFoundryAppsAPIResponse, Field{"total_results", &R::TotalResults},
                     Field{"total_pages", &R::TotalPages}, Field{"prev_url", &R::PrevURL},
                     Field{"next_url", &R::NextURL}, Field{"resources", &R::Resources});
// Keys here differ from member names in several places, for example "organization_guid" for
// OrgGUID.
SDKGEN_MODEL_BINDING(ResourceEntity, Field{"name", &R::Name}, Field{"organization_guid", &R::OrgGUID},
                     Field{"space_quota_definition_guid", &R::SpaceQuota}, Field{"allow_ssh", &R::AllowSSH},
                     Field{"organization_url", &R::OrgURL}, Field{"developers_url", &R::DevelopersURL},
                     Field{"managers_url", &R::ManagersURL}, Field{"auditors_url", &R::AuditorsURL},
                     Field{"apps_url", &R::AppsURL}, Field{"routes_url", &R::RoutesURL},
                     Field{"domains_url", &R::DomainsURL}, Field{"service_instances_url", &R::ServiceInstanceURL},
                     Field{"app_events_url", &R::AppEventsURL}, Field{"events_url", &R::EventsURL},
                     Field{"security_groups_url", &R::SecurityGroupsURL});
SDKGEN_MODEL_BINDING(CFResource, Field{"metadata", &R::Metadata}, Field{"entity", &R::Entity});
SDKGEN_MODEL_BINDING(GetSpaceGUIDResponse, Field{"total_results", &R::TotalResults},
                     Field{"total_pages", &R::TotalPages}, Field{"prev_url", &R::PrevURL},
                     Field{"next_url", &R::NextURL}, Field{"resources", &R::Resources});
SDKGEN_MODEL_BINDING(StagingEnvJSON, Field{"NIMBRA_REGION", &R::NimbraRegion});
SDKGEN_MODEL_BINDING(RunningEnvJSON, Field{"NIMBRA_REGION", &R::NimbraRegion});
SDKGEN_MODEL_BINDING(Credentials, Field{"serverUrl", &R::ServerURL}, Field{"clientId", &R::ClientID},
                     Field{"secret", &R::Secret}, Field{"tenantId", &R::TenantID},
                     Field{"authorizationEndpoint", &R::AuthorizationEndpoint},
                     Field{"tokenEndpoint", &R::ToeknEndpoint}, Field{"admin_url", &R::AdminURL});
SDKGEN_MODEL_BINDING(ServiceCredentials, Field{"credentials", &R::Credentials},
                     Field{"syslog_drain_url", &R::SyslogDrainURL}, Field{"label", &R::Label},
                     Field{"provider", &R::Provider}, Field{"plan", &R::Plan}, Field{"name", &R::Name},
                     Field{"tags", &R::Tags});
// Because VcapServices is a map, service names need no fields of their own.
SDKGEN_MODEL_BINDING(SystemEnv, Field{"VCAP_SERVICES", &R::VcapServices});
SDKGEN_MODEL_BINDING(Limits, Field{"fds", &R::FDS}, Field{"mem", &R::Mem}, Field{"disk", &R::Disk});
SDKGEN_MODEL_BINDING(VCAPAPP, Field{"limits", &R::Limits}, Field{"application_name", &R::ApplicationName},
                     Field{"application_uris", &R::ApplicationURIs}, Field{"name", &R::Name},
                     Field{"space_name", &R::SpaceName}, Field{"space_id", &R::SpaceID}, Field{"uris", &R::URIs},
                     Field{"users", &R::Users}, Field{"version", &R::Version},
                     Field{"application_version", &R::ApplicationVersion},
                     Field{"application_id", &R::ApplicationID});
SDKGEN_MODEL_BINDING(AppEnv, Field{"VCAP_APPLICATION", &R::VCAPApplication});
// Ties each top-level key to its record, so a change of shape inside any of them is handled in
// that record's binding.
SDKGEN_MODEL_BINDING(CFEnvResponse, Field{"staging_env_json", &R::StagingEnv},
                     Field{"running_env_json", &R::RunningEnv}, Field{"environment_json", &R::EnvironmentJSON},
                     Field{"system_env_json", &R::SystemEnv}, Field{"application_env_json", &R::ApplicationEnv});
SDKGEN_MODEL_BINDING(CFEnvErrorResponse, Field{"code", &R::Code}, Field{"description", &R::Description},
                     Field{"error_code", &R::ErrorCode});

}  // namespace support::json

// Every record above; their decoding and encoding are compiled in bindings.cpp.
#define SDKGEN_CLOUD_FOUNDRY_RECORDS(X) \
  X(ResourceMetaData) \
  X(DockerCredsJSON) \
  X(AppsEntity) \
  X(CFAppsResource) \
  X(CloudFoundryAppsAPIResponse) \
  X(ResourceEntity) \
  X(CFResource) \
  X(GetSpaceGUIDResponse) \
  X(StagingEnvJSON) \
  X(RunningEnvJSON) \
  X(Credentials) \
  X(ServiceCredentials) \
  X(SystemEnv) \
  X(Limits) \
  X(VCAPAPP) \
  X(AppEnv) \
  X(CFEnvResponse) \
  X(CFEnvErrorResponse)
// A record added above must also be listed in SDKGEN_CLOUD_FOUNDRY_RECORDS, else no extern
// declaration is made here and bindings.cpp compiles no codec for it.
SDKGEN_CLOUD_FOUNDRY_RECORDS(SDKGEN_MODEL_EXTERN)

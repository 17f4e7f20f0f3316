// The Cloud Foundry v2 API, as far as the host's login and the plugin use it: information,
// organisations, spaces, apps of a space, environment of an app, spaces of a user.

#include <algorithm>

#include "devservice/http/service_state.hpp"

namespace devservice {
namespace {

// Every created_at, updated_at and package_updated_at field reports this one constant.
constexpr const char* kTimestamp = "2024-01-01T12:00:00Z";

// Error bodies carry the HTTP status separately from the API's own numeric code and its error_code
// name.
void sendError(httplib::Response& response, int status, int code, const std::string& description,
               const char* errorCode) {
  SendJson(response, status, {{"code", code}, {"description", description}, {"error_code", errorCode}});
}

void sendNotAuthorized(httplib::Response& response) {
  sendError(response, 403, 10003, "You are not authorized to perform the requested action", "CF-NotAuthorized");
}

// Every resource is shaped as metadata plus entity; the metadata URL doubles as the base for the
// entity's related-link URLs.
Json metadata(const std::string& guid, const std::string& url) {
  return {{"guid", guid}, {"url", url}, {"created_at", kTimestamp}, {"updated_at", kTimestamp}};
}

// Empty strings become JSON null, so an app with no buildpack configured reports buildpack and
// detected_buildpack as null rather than as an empty string.
Json nullable(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json organizationResource(const Organization& org) {
  const std::string url = "/v2/organizations/" + org.guid;
  return {{"metadata", metadata(org.guid, url)},
          {"entity",
           {{"name", org.name},
            {"billing_enabled", false},
            {"quota_definition_guid", "quota-default"},
            {"status", "active"},
            {"spaces_url", url + "/spaces"},
            {"users_url", url + "/users"}}}};
}

// The space's allowSsh flag is reported here as allow_ssh and again as enable_ssh on each of its
// apps.
Json spaceResource(const Organization& org, const Space& space) {
  const std::string url = "/v2/spaces/" + space.guid;
  return {{"metadata", metadata(space.guid, url)},
          {"entity",
           {{"name", space.name},
            {"organization_guid", org.guid},
            {"space_quota_definition_guid", nullptr},
            {"allow_ssh", space.allowSsh},
            {"organization_url", "/v2/organizations/" + org.guid},
            {"developers_url", url + "/developers"},
            {"managers_url", url + "/managers"},
            {"auditors_url", url + "/auditors"},
            {"apps_url", url + "/apps"},
            {"routes_url", url + "/routes"},
            {"domains_url", url + "/domains"},
            {"service_instances_url", url + "/service_instances"},
            {"app_events_url", url + "/app_events"},
            {"events_url", url + "/events"},
            {"security_groups_url", url + "/security_groups"}}}};
}

// Most fields are constants: every app reports itself as staged on the same stack with the single
// port 8080, and its version and staging task id are its GUID prefixed with "version-" and
// "staging-".
Json appResource(const Space& space, const App& app) {
  const std::string url = "/v2/apps/" + app.guid;
  return {{"metadata", metadata(app.guid, url)},
          {"entity",
           {{"name", app.name},
            {"production", false},
            {"space_guid", space.guid},
            {"stack_guid", "stack-cflinuxfs4"},
            {"buildpack", nullable(app.buildpack)},
            {"detected_buildpack", nullable(app.detectedBuildpack)},
            {"environment_json", app.environment},
            {"memory", app.memory},
            {"instances", app.instances},
            {"disk_quota", app.diskQuota},
            {"state", app.state},
            {"version", "version-" + app.guid},
            {"command", nullptr},
            {"console", false},
            {"debug", nullptr},
            {"staging_task_id", "staging-" + app.guid},
            {"package_state", "STAGED"},
            {"health_check_type", "port"},
            {"health_check_timeout", nullptr},
            {"staging_failed_reason", nullptr},
            {"staging_failed_description", nullptr},
            {"diego", true},
            {"docker_image", nullptr},
            {"package_updated_at", kTimestamp},
            {"detected_start_command", ""},
            {"enable_ssh", space.allowSsh},
            {"docker_credentials_json", {{"redacted_message", "[PRIVATE DATA HIDDEN]"}}},
            {"ports", {8080}},
            {"space_url", "/v2/spaces/" + space.guid},
            {"stack_url", "/v2/stacks/stack-cflinuxfs4"},
            {"routes_url", url + "/routes"},
            {"events_url", url + "/events"},
            {"service_bindings_url", url + "/service_bindings"},
            {"route_mappings_url", url + "/route_mappings"}}}};
}

// One page of a list, as the API pages it: "page" from 1, "results-per-page" up to 100.
Json page(const httplib::Request& request, const std::string& path, const std::vector<Json>& all) {
  // Reads a query parameter as a long, falling back when it is missing or not a number, then
  // clamps it to the range; std::stol accepts leading digits, so "3x" reads as 3, while an
  // out-of-range number throws and falls back.
  auto number = [&](const char* name, long fallback, long low, long high) {
    const std::string text = request.get_param_value(name);
    long value = fallback;
    try {
      if (!text.empty()) value = std::stol(text);
    } catch (const std::exception&) {
      value = fallback;
    }
    return std::clamp(value, low, high);
  };
  const long perPage = number("results-per-page", 50, 1, 100);
  const long total = static_cast<long>(all.size());
  // At least one page exists even for an empty list, so page 1 is always valid; with 120 results
  // at 50 per page this gives (120 + 49) / 50 = 3.
  const long pages = std::max(1L, (total + perPage - 1) / perPage);
  // The page number is clamped to the last page, so page=9 on a 3-page list returns page 3 instead
  // of an empty page.
  const long current = number("page", 1, 1, pages);
  // Links outside 1..pages are null, so the first page has no prev_url and the last has no
  // next_url; each link repeats the page size in effect.
  auto link = [&](long target) -> Json {
    if (target < 1 || target > pages) return nullptr;
    return path + "?page=" + std::to_string(target) + "&results-per-page=" + std::to_string(perPage);
  };
  Json resources = Json::array();
  // For page 3 of 120 results at 50 per page, this copies indices 100 through 119.
  for (long i = (current - 1) * perPage; i < std::min(total, current * perPage); ++i) {
    resources.push_back(all[static_cast<std::size_t>(i)]);
  }
  return {{"total_results", total},
          {"total_pages", pages},
          {"prev_url", link(current - 1)},
          {"next_url", link(current + 1)},
          {"resources", std::move(resources)}};
}

}  // namespace

void AddCloudFoundryRoutes(httplib::Server& server, ServiceState& state, const std::string& prefix) {
  using httplib::Request;
  using httplib::Response;
  // Every handler below first checks the access token.
  auto guarded = [&state](auto handler) {
    return [&state, handler](const Request& request, Response& response) {
      auto user = Authenticate(request, state.tokens);
      if (!user) {
        sendError(response, 401, 1000, "Invalid Auth Token", "CF-InvalidAuthToken");
        return;
      }
      handler(request, response, *user);
    };
  };

  // This route is not guarded, so a client can discover the token endpoint before logging in; both
  // endpoints point at the /uaa routes under state.baseUrl.
  server.Get(prefix + "/v2/info", [&state](const Request&, Response& response) {
    SendJson(response, 200,
             {{"name", "sdkgen-devservice"},
              {"build", "development"},
              {"support", "https://docs.cloudfoundry.org"},
              {"version", 0},
              {"description", "Development stand-in for the platform's Cloud Foundry API"},
              {"authorization_endpoint", state.baseUrl + "/uaa"},
              {"token_endpoint", state.baseUrl + "/uaa"},
              {"min_cli_version", nullptr},
              {"min_recommended_cli_version", nullptr},
              {"api_version", "2.190.0"},
              {"osbapi_version", "2.15"}});
  });

  // Only organisations that list the user as a member are returned, paged in platform file order.
  server.Get(prefix + "/v2/organizations", guarded([&state](const Request& request, Response& response,
                                                           const TokenUser& user) {
               std::vector<Json> found;
               for (const auto& org : state.platform.organizations) {
                 if (IsMember(org.members, user.guid)) found.push_back(organizationResource(org));
               }
               SendJson(response, 200, page(request, "/v2/organizations", found));
             }));

  server.Get(prefix + R"(/v2/organizations/([^/]+)/spaces)",
             guarded([&state](const Request& request, Response& response, const TokenUser& user) {
               const std::string guid = request.matches[1];
               auto org = std::find_if(state.platform.organizations.begin(), state.platform.organizations.end(),
                                       [&](const Organization& o) { return o.guid == guid; });
               // A user outside the organisation gets the same 404 as for an unknown GUID; the
               // spaces are then filtered by their own member lists.
               if (org == state.platform.organizations.end() || !IsMember(org->members, user.guid)) {
                 sendError(response, 404, 30003, "The organization could not be found: " + guid,
                           "CF-OrganizationNotFound");
                 return;
               }
               std::vector<Json> found;
               for (const auto& space : org->spaces) {
                 if (IsMember(space.members, user.guid)) found.push_back(spaceResource(*org, space));
               }
               SendJson(response, 200, page(request, "/v2/organizations/" + guid + "/spaces", found));
             }));

  server.Get(prefix + R"(/v2/spaces/([^/]+)/apps)",
             guarded([&state](const Request& request, Response& response, const TokenUser& user) {
               const std::string guid = request.matches[1];
               // Unlike the organisation route, a space that exists but does not list the user
               // answers 403 rather than 404.
               auto [org, space] = state.platform.SpaceByGuid(guid);
               if (space == nullptr) {
                 sendError(response, 404, 40004, "The app space could not be found: " + guid, "CF-SpaceNotFound");
                 return;
               }
               if (!IsMember(space->members, user.guid)) {
                 sendNotAuthorized(response);
                 return;
               }
               std::vector<Json> found;
               // Once the user belongs to the space, every app in it is listed; apps have no
               // member list of their own.
               for (const auto& app : space->apps) found.push_back(appResource(*space, app));
               SendJson(response, 200, page(request, "/v2/spaces/" + guid + "/apps", found));
             }));

  server.Get(prefix + R"(/v2/apps/([^/]+)/env)",
             guarded([&state](const Request& request, Response& response, const TokenUser& user) {
               const std::string guid = request.matches[1];
               // AppByGuid returns the containing space alongside the app; the membership check
               // and the space_name and space_id fields both rely on it.
               auto [space, app] = state.platform.AppByGuid(guid);
               if (app == nullptr) {
                 sendError(response, 404, 100004, "The app could not be found: " + guid, "CF-AppNotFound");
                 return;
               }
               if (!IsMember(space->members, user.guid)) {
                 sendNotAuthorized(response);
                 return;
               }
               // routeBase is prepended with no separator added here, and the same string appears
               // as both application_uris and uris.
               const std::string route = state.routeBase + app->route;
               SendJson(response, 200,
                        {{"staging_env_json", Json::object()},
                         {"running_env_json", Json::object()},
                         {"environment_json", app->environment},
                         {"system_env_json", {{"VCAP_SERVICES", Json::object()}}},
                         {"application_env_json",
                          {{"VCAP_APPLICATION",
                            {{"limits", {{"fds", 16384}, {"mem", app->memory}, {"disk", app->diskQuota}}},
                             {"application_name", app->name},
                             {"application_uris", {route}},
                             {"name", app->name},
                             {"space_name", space->name},
                             {"space_id", space->guid},
                             {"uris", {route}},
                             {"users", nullptr},
                             {"version", "version-" + app->guid},
                             {"application_version", "version-" + app->guid},
                             {"application_id", app->guid}}}}}});
             }));

  server.Get(prefix + R"(/v2/users/([^/]+)/spaces)",
             guarded([&state](const Request& request, Response& response, const TokenUser& user) {
               const std::string guid = request.matches[1];
               // A user may list only their own spaces; any other GUID answers 403, whether or not
               // that user exists.
               if (guid != user.guid) {
                 sendNotAuthorized(response);
                 return;
               }
               std::vector<Json> found;
               // Collects member spaces across every organisation in file order, whether or not
               // the user belongs to the organisation itself.
               for (const auto& org : state.platform.organizations) {
                 for (const auto& space : org.spaces) {
                   if (IsMember(space.members, user.guid)) found.push_back(spaceResource(org, space));
                 }
               }
               SendJson(response, 200, page(request, "/v2/users/" + guid + "/spaces", found));
             }));
}

}  // namespace devservice

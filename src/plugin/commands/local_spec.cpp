/*
 * Fetches a definition over HTTP and labels it JSON or YAML. The URL's extension is checked before
 * the body is probed, and JSON is tried before YAML because almost any text parses as YAML.
 */
#include "plugin/commands/local_spec.hpp"

#include "kit/http/http.hpp"
#include "kit/terminal/colors.hpp"
#include "plugin/commands/json_probe.hpp"
#include "plugin/commands/yaml_probe.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::commands {

using plugin::i18n::T;

support::Expected<LocalSpec> getSpecFromLocalhost(const std::string& url, std::size_t thisMachineLimit) {
  kit::http::Request request;
  request.url = url;
  // A URL that cannot be read fails in Send, with curl's text.
  if (const auto origin = kit::http::ParseOrigin(url); origin && kit::http::IsLoopbackHost(origin->host)) {
    // Only a loopback host raises the body limit; any other host keeps the request's default
    // limit.
    request.bodyLimit = thisMachineLimit;
  }
  auto response = kit::http::Send(request);
  if (!response) {
    return support::Fail(T("Unable to retrieve the Swagger definition from URL '{{.Path}}':\n{{.Error}}",
                           {{"Path", kit::terminal::ColorizeBold(url, kit::terminal::kBlue)},
                            {"Error", kit::terminal::Colorize(response.error().message, kit::terminal::kWhite)}}));
  }
  std::string& body = response->body;
  // For example, a URL ending in "spec.yaml" whose body is valid JSON is labelled JSON, because
  // the JSON test runs first.
  if (url.find(".json") != std::string::npos || isJSON(body)) return LocalSpec{std::move(body), "application/json"};
  if (url.find(".yaml") != std::string::npos || url.find(".yml") != std::string::npos || isYaml(body)) {
    return LocalSpec{std::move(body), "text/x-yaml; charset=utf-8"};
  }
  return support::Fail(T("Unable to determine type of Swagger"));
}

bool isJSON(std::string_view text) { return ParsesAsJson(text); }

bool isYaml(std::string_view text) { return ParsesAsYaml(text); }

}  // namespace plugin::commands

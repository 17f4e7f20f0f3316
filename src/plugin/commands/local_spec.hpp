// Fetching a definition from this machine, which the remote service cannot reach.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::commands {

struct LocalSpec {
  std::string definition;
  std::string contentType;  // "application/json" or "text/x-yaml; charset=utf-8"
};

// The most of a definition read from this machine: the user's own definitions reach 70 MB and
// more, far beyond the limit of the services' answers.
inline constexpr std::size_t kThisMachineDefinitionLimit = 256 * 1024 * 1024;

// GETs the URL (no authorisation) and takes the body whatever the status. JSON when the URL has
// ".json" or the body parses as JSON, else YAML when the URL has ".yaml"/".yml" or the body parses
// as YAML. Errors: no response, or a body of neither kind; translated. The body may reach
// `thisMachineLimit` bytes when the URL's host is loopback; any other host (a URL that only
// mentions "localhost") gets the limit of every answer.
support::Expected<LocalSpec> getSpecFromLocalhost(const std::string& url,
                                                  std::size_t thisMachineLimit = kThisMachineDefinitionLimit);

// Whether the whole text is one JSON value (white space around allowed).
bool isJSON(std::string_view text);
// Whether the text parses as a YAML document (almost any well-formed text does, a plain word too).
bool isYaml(std::string_view text);

}  // namespace plugin::commands

// Fetching a definition from this machine, which the remote service cannot reach.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::commands {

struct LocalSpec {
  std::string definition;
  std::string contentType;  // "application/json" or "text/x-yaml; charset=utf-8"
};

// GETs the URL (no authorisation) and takes the body whatever the status. JSON when the URL has
// ".json" or the body parses as JSON, else YAML when the URL has ".yaml"/".yml" or the body parses
// as YAML. Errors: no response, or a body of neither kind; translated.
support::Expected<LocalSpec> getSpecFromLocalhost(const std::string& url);

// Whether the whole text is one JSON value (white space around allowed).
bool isJSON(std::string_view text);
// Whether the text parses as a YAML document (almost any well-formed text does, a plain word too).
bool isYaml(std::string_view text);

}  // namespace plugin::commands

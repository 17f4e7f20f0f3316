// Tests on a definition location (a URL, a URL on this machine, a local file or an app name)
// and the SDK name a location gives by default.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace plugin::commands {

// Whether the location names this machine: it contains "127.0.0.1", "localhost", "0.0.0.0",
// "::1" or "127.0.0.0/8" anywhere (plain text search).
bool isLocalHost(std::string_view location);

// Whether the location reads as a URL, with or without a scheme ("petstore.json",
// "localhost:8080/swagger.json" and "my.app" do; "./x", "/x", "C:\x" and "myapp" do not).
bool isURL(std::string_view location);

// Whether the location is an absolute path: "C:\dir\file" or "/dir/file" (segments of letters,
// digits, "." and ":", joined by "_" groups and then "-" groups; any character beyond ASCII
// counts as a letter).
bool isFilePath(std::string_view location);

// A bare file name with ".yaml" or ".json" and no "/" becomes "./" + name; others are unchanged.
std::string cleanLocation(std::string_view location);

// The four ways a definition location is given.
enum class LocationKind {
  URL,        // the service fetches it
  LocalURL,   // a URL on this machine: fetched here and sent as text
  LocalFile,  // uploaded
  AppName,    // an app of the current space that publishes its definition
};

// A location as generate reads it: cleaned (cleanLocation), as generate sends it, and its kind: a
// URL when it passes the URL test, contains "http://" or "https://", or names this machine (then
// a LocalURL); else a local file when it is an absolute path or contains "./"; else an app name.
struct GenerateLocation {
  std::string location;
  LocationKind kind;
};
GenerateLocation locationForGenerate(std::string_view typed);

// How validate reads a location as typed (never cleaned): a URL when it passes the URL test,
// contains "http://" or names this machine (then a LocalURL), but not for "https://" alone; else a
// local file when it is an absolute path or contains "./", ".json", ".yaml" or ".yml"; else an
// app name. So "petstore.json" is a URL here and a file to generate.
LocationKind classifyForValidate(std::string_view location);

// The SDK name of a location: the part after the last "/" (else "\") up to the last occurrence
// of the first of ".yaml", ".json", ".yml" it contains; a location without them is its own name.
// An error naming the location when the extension lies before that separator.
support::Expected<std::string> convertLocationToName(std::string_view location);

}  // namespace plugin::commands

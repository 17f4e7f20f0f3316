#include "plugin/commands/location.hpp"

#include <re2/re2.h>

#include <array>
#include <optional>

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/ascii.hpp"
#include "support/code_points.hpp"

namespace plugin::commands {
namespace {

using plugin::i18n::T;

constexpr std::size_t kMinURLBytes = 4;
constexpr std::size_t kMaxURLBytes = 2083;  // this long or longer is no URL
constexpr std::size_t kMaxDriveTail = 32767;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

using support::IsAsciiDigit;
using support::IsAsciiLetter;
using support::IsHexDigit;

// The pieces of a URL the tests look at.
struct URLParts {
  std::string_view host;  // without user part and port; "" when the URL has no authority
  std::string_view path;  // "" for an opaque URL ("mailto:x", "localhost:8080/x")
};

// Generic URL syntax, read leniently: the parse fails only on text no URL can hold (control
// characters, broken percent escapes, a missing scheme before ":", a malformed authority).
std::optional<URLParts> parseURL(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2]))) return std::nullopt;
  }
  if (!text.empty() && text.front() == ':') return std::nullopt;

  std::string_view rest = text;
  bool hasScheme = false;
  if (!rest.empty() && IsAsciiLetter(rest.front())) {
    std::size_t i = 1;
    while (i < rest.size() &&
           (IsAsciiLetter(rest[i]) || IsAsciiDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i < rest.size() && rest[i] == ':') {
      hasScheme = true;
      rest.remove_prefix(i + 1);
    }
  }
  const std::string_view withoutQuery = rest.substr(0, rest.find_first_of("?#"));

  URLParts parts;
  if (withoutQuery.starts_with("//")) {
    const std::string_view afterSlashes = withoutQuery.substr(2);
    const std::size_t pathStart = afterSlashes.find('/');
    std::string_view authority = afterSlashes.substr(0, pathStart);
    parts.path = pathStart == std::string_view::npos ? std::string_view() : afterSlashes.substr(pathStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after.front() != ':') return std::nullopt;
      if (!after.empty()) port = after.substr(1);
      parts.host = authority.substr(0, close + 1);
    } else {
      const std::size_t colon = authority.rfind(':');
      parts.host = authority.substr(0, colon);
      if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    for (const char c : port) {
      if (!IsAsciiDigit(c)) return std::nullopt;
    }
    if (!parts.host.starts_with('[') && parts.host.find_first_of(" <>\"{}|\\^`[]") != std::string_view::npos) {
      return std::nullopt;
    }
  } else if (hasScheme && !withoutQuery.starts_with('/')) {
    // Opaque: "localhost:8080/x" reads as scheme "localhost" with opaque data; no host, no path.
  } else {
    parts.path = withoutQuery;
  }
  return parts;
}

// h16 groups of an IPv6 address in its full and compressed forms, with an optional dotted tail.
std::string ipv6Pattern() {
  const std::string h16 = "[0-9a-fA-F]{1,4}";
  const std::string v4 = R"((?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d))";
  const std::string ls32 = "(?:" + h16 + ":" + h16 + "|" + v4 + ")";
  const auto groups = [&](int n) {  // exactly n of "h16:"
    return n == 0 ? std::string() : "(?:" + h16 + ":){" + std::to_string(n) + "}";
  };
  const auto head = [&](int most) {  // up to most+1 groups separated by ":", or nothing
    return most < 0 ? std::string() : "(?:(?:" + h16 + ":){0," + std::to_string(most) + "}" + h16 + ")?";
  };
  std::string alternatives = groups(6) + ls32;
  alternatives += "|::" + groups(5) + ls32;
  for (int i = 0; i <= 3; ++i) alternatives += "|" + head(i - 1) + "::" + groups(4 - i) + ls32;
  alternatives += "|" + head(3) + "::" + ls32;
  alternatives += "|" + head(4) + "::" + h16;
  alternatives += "|" + head(5) + "::";
  return "(?:" + alternatives + ")";
}

const RE2& urlPattern() {
  // Compiled on first use: building it costs more than the rest of start-up together.
  static const RE2 pattern = [] {
    const std::string scheme = "(?:(?i:ftp|tcp|udp|wss?|https?)://)?";
    const std::string user = R"((?:[^\s/?#@]+@)?)";
    const std::string ipv4 =
        R"((?:22[0-3]|2[01]\d|1\d\d|[1-9]\d?)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){2}\.(?:25[0-4]|2[0-4]\d|1\d\d|[1-9]?\d))";
    // A name: labels of letters (U+00A1 to U+FFFF count as letters), digits and hyphens joined
    // by dots, its last label not all digits (dotted numbers must be an IPv4 address), and an
    // optional final dot.
    const std::string label = R"([a-zA-Z0-9\x{00A1}-\x{FFFF}-])";
    const std::string nonDigit = R"([a-zA-Z\x{00A1}-\x{FFFF}-])";
    const std::string name = "(?:" + label + R"(+\.)*)" + label + "*" + nonDigit + label + R"(*\.?)";
    const std::string host = "(?:" + ipv4 + R"(|\[)" + ipv6Pattern() + R"(\]|)" + name + ")";
    const std::string port = R"((?::\d{1,5})?)";
    const std::string rest = R"((?:[/?#]\S*)?)";
    return RE2(scheme + user + host + port + rest);
  }();
  return pattern;
}

const RE2& drivePathPattern() {
  static const RE2 pattern(R"([a-zA-Z]:\\(?:[^\\/:*?"<>|\r\n]+\\)*[^\\/:*?"<>|\r\n]*)");
  return pattern;
}

const RE2& slashPathPattern() {
  // Letters beyond ASCII count whatever their class: a path of any script reads as a path, and
  // the Unicode letter tables would cost milliseconds to compile.
  static const RE2 pattern([] {
    const std::string c = R"([a-zA-Z0-9.:\x{80}-\x{10FFFF}])";
    return "(?:/" + c + "+(?:_" + c + "+)*(?:-" + c + "+)*)+/?";
  }());
  return pattern;
}

}  // namespace

bool isLocalHost(std::string_view location) {
  constexpr std::array<std::string_view, 5> kMarkers{"127.0.0.1", "localhost", "0.0.0.0", "::1", "127.0.0.0/8"};
  for (const auto marker : kMarkers) {
    if (contains(location, marker)) return true;
  }
  return false;
}

bool isURL(std::string_view location) {
  if (location.size() < kMinURLBytes || location.size() >= kMaxURLBytes || location.starts_with('.')) return false;
  const auto parts = parseURL(location);
  if (!parts) return false;
  if (parts->host.starts_with('.')) return false;
  if (parts->host.empty() && !parts->path.empty() && !contains(parts->path, ".")) return false;
  return RE2::FullMatch(re2::StringPiece(location.data(), location.size()), urlPattern());
}

bool isFilePath(std::string_view location) {
  const re2::StringPiece text(location.data(), location.size());
  if (RE2::FullMatch(text, drivePathPattern())) return support::CodePointCount(location.substr(3)) <= kMaxDriveTail;
  return RE2::FullMatch(text, slashPathPattern());
}

std::string cleanLocation(std::string_view location) {
  if ((contains(location, ".yaml") || contains(location, ".json")) && !contains(location, "/")) {
    return "./" + std::string(location);
  }
  return std::string(location);
}

support::Expected<std::string> convertLocationToName(std::string_view location) {
  std::size_t start = 0;
  if (const std::size_t slash = location.rfind('\\'); slash != std::string_view::npos) start = slash + 1;
  if (const std::size_t slash = location.rfind('/'); slash != std::string_view::npos) start = slash + 1;
  for (const std::string_view extension : {".yaml", ".json", ".yml"}) {
    if (!contains(location, extension)) continue;
    const std::size_t end = location.rfind(extension);
    if (end < start) {
      return support::Fail(plugin::i18n::TOrEnglish(
          "Unable to derive an SDK name from '{{.Location}}'.\nGive the SDK name after the location.",
          {{"Location", kit::terminal::ColorizeBold(location, kit::terminal::kBlue)}}));
    }
    return std::string(location.substr(start, end - start));
  }
  return std::string(location);
}

GenerateLocation locationForGenerate(std::string_view typed) {
  std::string cleaned = cleanLocation(typed);
  LocationKind kind = LocationKind::AppName;
  if (isURL(cleaned) || contains(cleaned, "http://") || isLocalHost(cleaned) || contains(cleaned, "https://")) {
    kind = isLocalHost(cleaned) ? LocationKind::LocalURL : LocationKind::URL;
  } else if (isFilePath(cleaned) || contains(cleaned, "./")) {
    kind = LocationKind::LocalFile;
  }
  return {std::move(cleaned), kind};
}

LocationKind classifyForValidate(std::string_view location) {
  if (isURL(location) || contains(location, "http://") || isLocalHost(location)) {
    return isLocalHost(location) ? LocationKind::LocalURL : LocationKind::URL;
  }
  if (isFilePath(location) || contains(location, "./") || contains(location, ".json") ||
      contains(location, ".yaml") || contains(location, ".yml")) {
    return LocationKind::LocalFile;
  }
  return LocationKind::AppName;
}

}  // namespace plugin::commands
